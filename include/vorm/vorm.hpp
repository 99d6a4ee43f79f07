// The C++ layer every module of the package uses.
#pragma once
#include "args.hpp"
#include "errors.hpp"
#include "frames.hpp"
#include "function.hpp"
#include "klass.hpp"
#include "module.hpp"
#include "names.hpp"
#include "pyops.hpp"
