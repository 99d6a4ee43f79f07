// The grammar reader: S-expression text to nested lists of text atoms.
// A single pass over the text with an explicit stack of open forms. Forms
// nest at most MAX_DEPTH deep: the evaluators that walk the lists recurse in
// C++, and a deeper text must fail here, before anything is fetched.
#include <vorm/vorm.hpp>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

vorm::Module M;

constexpr Py_ssize_t MAX_DEPTH = 100;
constexpr Py_UCS4 BYTE_ORDER_MARK = 0xFEFF;
constexpr Py_UCS4 FULL_WIDTH_OPEN = 0xFF08, FULL_WIDTH_CLOSE = 0xFF09;

py::str make_text(const std::u32string &chars) {
    return vorm::checked(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(),
                                                   static_cast<Py_ssize_t>(chars.size())));
}

[[noreturn]] void fail(const std::string &what, Py_ssize_t pos) {
    vorm::raise_exception(what + " at position " + std::to_string(pos));
}

// The grammar is a bracketed form: text before its '(' (a bare word, a
// grammar pasted without its outer brackets, full-width brackets) is refused.
[[noreturn]] void fail_opening(Py_UCS4 ch, Py_ssize_t pos) {
    std::string found = vorm::to_string(vorm::repr(make_text(std::u32string(1, ch))));
    if (ch == FULL_WIDTH_OPEN || ch == FULL_WIDTH_CLOSE) found = "the full-width bracket " + found;
    fail("expected '(' to open the grammar, found " + found, pos);
}

py::list read(py::handle text) {
    PyObject *t = text.ptr();
    if (PyUnicode_READY(t) < 0) throw py::error_already_set();
    const int kind = PyUnicode_KIND(t);
    const void *data = PyUnicode_DATA(t);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(t);

    py::list result;
    std::vector<py::list> forms{result};  // forms[0] is the result itself
    std::vector<Py_ssize_t> opened;       // position of each open '('
    std::u32string atom;
    bool in_atom = false, any_token = false;

    auto finish_atom = [&] {
        if (!in_atom) return;
        forms.back().append(make_text(atom));
        atom.clear();
        in_atom = false;
        any_token = true;
    };

    // A leading byte-order mark (as text editors write one) is not part of the grammar.
    Py_ssize_t i = n > 0 && PyUnicode_READ(kind, data, 0) == BYTE_ORDER_MARK ? 1 : 0;
    while (i < n) {
        const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch == 0) fail("NUL character", i);
        if (!any_token && ch != '(' && ch != ')' && !Py_UNICODE_ISSPACE(ch)) fail_opening(ch, i);
        if (ch == '(') {
            if (static_cast<Py_ssize_t>(opened.size()) == MAX_DEPTH)
                fail("forms nested deeper than " + std::to_string(MAX_DEPTH), i);
            finish_atom();
            py::list form;
            forms.back().append(form);
            forms.push_back(form);
            opened.push_back(i);
            any_token = true;
            ++i;
        } else if (ch == ')') {
            finish_atom();
            if (opened.empty()) fail("unbalanced ')'", i);
            forms.pop_back();
            opened.pop_back();
            ++i;
        } else if (Py_UNICODE_ISSPACE(ch)) {
            finish_atom();
            ++i;
        } else if (ch == '"') {
            // A quoted part: blanks and parentheses are kept, the quotes are not;
            // \" and \\ stand for " and \.
            const Py_ssize_t start = i++;
            in_atom = true;
            bool closed = false;
            while (i < n) {
                const Py_UCS4 c = PyUnicode_READ(kind, data, i);
                if (c == 0) fail("NUL character", i);
                if (c == '\\' && i + 1 < n) {
                    const Py_UCS4 next = PyUnicode_READ(kind, data, i + 1);
                    if (next == '"' || next == '\\') {
                        atom.push_back(next);
                        i += 2;
                        continue;
                    }
                }
                ++i;
                if (c == '"') {
                    closed = true;
                    break;
                }
                atom.push_back(c);
            }
            if (!closed) fail("unterminated '\"'", start);
        } else {
            in_atom = true;
            atom.push_back(ch);
            ++i;
        }
    }
    finish_atom();
    if (!opened.empty()) fail("unclosed '('", opened.back());
    if (!any_token) vorm::raise_exception("empty grammar");
    return result;
}

}  // namespace

VORM_MODULE(h_grammar_to_list, m) {
    M.bind(m);
    m.doc() = "The grammar reader: chart-grammar text to nested lists of text atoms.";

    M.def("grammar_to_list", {"text"},
          "Read grammar text into a list whose element 0 is the top form.\n\n"
          "A form `( ... )` becomes a list, every other token a text atom (numbers\n"
          "included). White space separates atoms and parentheses delimit them. A\n"
          "double-quoted part may hold blanks and parentheses; the quotes are dropped\n"
          "and \\\" and \\\\ inside stand for \" and \\. A byte-order mark at the start\n"
          "is skipped. Text that does not open with '(', unbalanced parentheses, an\n"
          "unterminated quote, forms nested deeper than 100, a NUL character or text\n"
          "without any token raise Exception naming the position (0-based, in\n"
          "characters). Forms after the first are read and left to the caller.",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "text");
              return read(a[0]);
          });
}
