"""Fuzz the grammar reader, the evaluator and its dry run.

    .venv/bin/python fuzz/fuzz_grammar.py [libFuzzer options] [corpus dirs]

(`make fuzz` runs it for ten minutes.)  The first input byte picks the
target: `grammar_to_list`, `Sexp` over an in-process series service, or
`SexpMock` (fuzz/targets.py); the rest is the grammar text.  Any Python
exception is an accepted answer except SystemError, which means a native call
broke the C API's rules; a crash or a hang stops the fuzzer, which then writes
the input to fuzz/artifacts/.
"""

import sys

import atheris

# Coverage comes from the Python code the grammar reaches: dateutil's parser
# (the SERIE dates) and the package's re-export layers.
with atheris.instrument_imports(include=["dateutil", "vorm_data_api"]):
    import dateutil.parser  # noqa: F401
    import vorm_data_api  # noqa: F401

from vorm_data_api._mychart import grammar  # noqa: E402

from targets import SERVICE, TARGETS, decode  # noqa: E402

grammar.get_service_depot = lambda: SERVICE


class Quiet:
    """The fetch guard prints the failure and its traceback: keep the fuzzer's output readable."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def TestOneInput(data: bytes):
    if not data:
        return
    target, text = decode(data)
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = Quiet()
    try:
        TARGETS[target](text)
    except SystemError:
        raise
    except Exception:
        pass
    finally:
        sys.stdout, sys.stderr = saved


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
