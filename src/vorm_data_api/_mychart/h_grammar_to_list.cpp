// The grammar reader: S-expression text to nested lists of text atoms.
// A single pass over the text with an explicit stack of open forms. Forms
// nest at most MAX_DEPTH deep: the evaluators that walk the lists recurse in
// C++, and a deeper text must fail here, before anything is fetched. So must
// full-width brackets typed in place of the grammar's own, and forms that are
// empty, doubled or without their value where the grammar reads one, which the
// reader alone can place: each open form carries its place in the grammar.
#include <vorm/sexp.hpp>
#include <vorm/vorm.hpp>

#include <algorithm>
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

bool is_full_width_bracket(Py_UCS4 ch) { return ch == FULL_WIDTH_OPEN || ch == FULL_WIDTH_CLOSE; }

// A character as a message names it: its repr, a full-width bracket as such.
std::string found(Py_UCS4 ch) {
    std::string text = vorm::to_string(vorm::repr(make_text(std::u32string(1, ch))));
    return is_full_width_bracket(ch) ? "the full-width bracket " + text : text;
}

// The grammar is a bracketed form: text before its '(' (a bare word, a
// grammar pasted without its outer brackets, full-width brackets) is refused.
[[noreturn]] void fail_opening(Py_UCS4 ch, Py_ssize_t pos) {
    fail("expected '(' to open the grammar, found " + found(ch), pos);
}

// Where a form stands in the grammar's first form, which decides whether a
// word in it may open or close with a full-width bracket: not where the
// grammar expects a form, an operator or option word, an identifier or a
// variable; only in an option's value, which is text (`(title 螺纹钢（现货）)`).
// It also decides where a form may stand: not as an option's value, and not
// as the first element of a form of expressions (an extra '(' around them).
enum class Shape {
    Top,         // the grammar: the kind word, the series, the items
    Series,      // the series: an expression, or a list of them, by its first element
    List,        // a list of series expressions
    Member,      // a form in the list: an expression
    Expression,  // an expression: an operator word, its operands and options
    Pending,     // a form in an expression: an expression or an option, by its first word
    Item,        // a form after the series: SETVAR or a chart option, by its first word
    Setvar,      // SETVAR: its forms are pairs
    Pair,        // a SETVAR pair
    Option,      // an option: its word is checked, its value is text
    Text,        // nothing checked: the forms after the first
};

bool is_word(const std::u32string &atom, const char *word) {
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (i == atom.size() || atom[i] != static_cast<unsigned char>(word[i])) return false;
    return i == atom.size();
}

bool is_operator(const std::u32string &atom) {
    for (const auto &op : vorm::sexp::OPERATORS)
        if (is_word(atom, op.first)) return true;
    return false;
}

// A form that opens with a form where the grammar expects a word (the
// grammar, an item, a form in the list of series or in an expression), opened at `pos`.
[[noreturn]] void fail_extra_bracket(Py_ssize_t pos) { fail("extra '(' around a list of forms", pos); }

// A Top, Series, Member, Pending or Item form decided by its first element, a
// word (or a form, nullptr), the form opened at `pos`.
Shape decided(Shape shape, const std::u32string *head, Py_ssize_t pos) {
    switch (shape) {
        case Shape::Top:
            if (!head) fail_extra_bracket(pos);
            return shape;
        case Shape::Series: return head ? Shape::Expression : Shape::List;
        case Shape::Member:
            if (!head) fail_extra_bracket(pos);
            return Shape::Expression;
        case Shape::Pending:
            if (!head) fail_extra_bracket(pos);
            return is_operator(*head) ? Shape::Expression : Shape::Option;
        case Shape::Item:
            if (!head) fail_extra_bracket(pos);
            return is_word(*head, vorm::sexp::SETVAR) ? Shape::Setvar : Shape::Option;
        default: return shape;
    }
}

// Whether a form of this shape, closed empty, is refused: the grammar, an item,
// a form in the list of series or in an expression each open with a word.
// An empty series part, `(EMPTY ())`, is the list of no series.
bool refused_empty(Shape shape) {
    return shape == Shape::Top || shape == Shape::Item || shape == Shape::Member || shape == Shape::Pending;
}

// Whether `form` is a SERIE expression (of the given shape), whose element 1 is its identifier.
bool is_serie_form(Shape shape, const py::list &form) {
    return shape == Shape::Expression && vorm::len(form) > 0 && PyUnicode_Check(form[0].ptr()) &&
           vorm::eq(form[0], py::str(vorm::sexp::OPERATORS[0].first));
}

// What stands where an option's value or a SERIE's identifier is read: a form
// ('(') or the form's end (')').
[[noreturn]] void fail_value(py::handle word, char found, Py_ssize_t pos) {
    fail("expected text as the value of " + vorm::to_string(vorm::repr(word)) + ", found '" + found + "'", pos);
}
[[noreturn]] void fail_identifier(char found, Py_ssize_t pos) {
    fail(std::string("expected an identifier after '") + vorm::sexp::OPERATORS[0].first + "', found '" + found +
             "'",
         pos);
}

// The shape of a form opened at `index` in a form of `parent`'s shape.
Shape child_shape(Shape parent, Py_ssize_t index) {
    switch (parent) {
        case Shape::Top: return index == 1 ? Shape::Series : index > 1 ? Shape::Item : Shape::Text;
        case Shape::List: return Shape::Member;
        case Shape::Expression: return Shape::Pending;
        case Shape::Setvar: return Shape::Pair;
        default: return Shape::Text;
    }
}

// A word that opens or closes with a full-width bracket where the grammar
// expects its own brackets: the bracket and its position are named.
[[noreturn]] void fail_full_width(Py_UCS4 ch, Py_ssize_t pos) {
    fail(std::string(ch == FULL_WIDTH_OPEN ? "expected '('" : "expected ')'") + ", found " + found(ch), pos);
}

// Of each character of `word`, whether it is a full-width bracket typed outside
// quotes (`typed`) that pairs with none so typed in the word; quoted
// characters are text and pair with nothing.
std::vector<bool> unpaired(const std::u32string &word, const std::vector<bool> &typed) {
    std::vector<bool> lone(word.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (!typed[k]) continue;
        if (word[k] == FULL_WIDTH_OPEN) {
            open.push_back(k);
        } else if (word[k] == FULL_WIDTH_CLOSE) {
            if (open.empty()) lone[k] = true;
            else open.pop_back();
        }
    }
    for (std::size_t k : open) lone[k] = true;
    return lone;
}

// The offset in `word` of an unpaired full-width bracket that ends it: of a
// run of them at its end, the first (`2024-12-31）`, `价格））`, `价格（`,
// `"价格"）`); -1 where the word ends otherwise or its brackets pair
// (`螺纹钢（现货）`, `"价格）"`).
Py_ssize_t unpaired_end(const std::u32string &word, const std::vector<bool> &lone) {
    if (word.empty() || !lone.back()) return -1;
    std::size_t k = word.size() - 1;
    while (k > 0 && word[k - 1] == word.back() && lone[k - 1]) --k;
    return static_cast<Py_ssize_t>(k);
}

// The offset of the first unpaired full-width bracket `ch` in `word`, or -1.
Py_ssize_t first_unpaired(const std::u32string &word, const std::vector<bool> &lone, Py_UCS4 ch) {
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lone[k] && word[k] == ch) return static_cast<Py_ssize_t>(k);
    return -1;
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
    std::vector<Shape> shapes;            // the shape of each open form
    // Of each open form, the position of the first full-width ')' in a word in
    // it without its pair in the word (-1: none): named when the form is left unclosed.
    std::vector<Py_ssize_t> stray_close;
    Py_ssize_t stray_open = -1;  // the first full-width '(' without its pair of the last word holding one
    std::u32string atom;
    std::vector<Py_ssize_t> atom_pos;  // the position of each of the atom's characters
    std::vector<bool> atom_typed;      // of each, whether it stood outside quotes
    bool in_atom = false, any_token = false;

    auto push = [&](Py_UCS4 ch, Py_ssize_t pos, bool typed) {
        atom.push_back(ch);
        atom_pos.push_back(pos);
        atom_typed.push_back(typed);
    };
    auto finish_atom = [&] {
        if (!in_atom) return;
        const Py_ssize_t index = vorm::len(forms.back());
        if (!shapes.empty()) {
            Shape &shape = shapes.back();
            if (shape != Shape::Option && shape != Shape::Text && !atom.empty()) {
                if (is_full_width_bracket(atom.front())) fail_full_width(atom.front(), atom_pos.front());
                if (is_full_width_bracket(atom.back())) fail_full_width(atom.back(), atom_pos.back());
            }
            if (index == 0) shape = decided(shape, &atom, opened.back());
        }
        // Full-width brackets typed in a word without their pair in it: one
        // that ends an option's value was meant for the grammar's; any is
        // named where the brackets fail to balance.
        if (std::any_of(atom.begin(), atom.end(), is_full_width_bracket)) {
            const std::vector<bool> lone = unpaired(atom, atom_typed);
            const Py_ssize_t end = unpaired_end(atom, lone);
            if (end >= 0 && !shapes.empty() && shapes.back() == Shape::Option && index == 1)
                fail_full_width(atom.back(), atom_pos[end]);
            const Py_ssize_t open = first_unpaired(atom, lone, FULL_WIDTH_OPEN);
            if (open >= 0) stray_open = atom_pos[open];
            const Py_ssize_t close = first_unpaired(atom, lone, FULL_WIDTH_CLOSE);
            if (close >= 0 && !stray_close.empty() && stray_close.back() < 0) stray_close.back() = atom_pos[close];
        }
        forms.back().append(make_text(atom));
        atom.clear();
        atom_pos.clear();
        atom_typed.clear();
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
            Shape shape = Shape::Text;
            if (shapes.empty()) {
                if (vorm::len(result) == 0) shape = Shape::Top;
            } else {
                const Py_ssize_t index = vorm::len(forms.back());
                if (index == 0) shapes.back() = decided(shapes.back(), nullptr, opened.back());
                if (shapes.back() == Shape::Option && index == 1) fail_value(forms.back()[0], '(', i);
                if (index == 1 && is_serie_form(shapes.back(), forms.back())) fail_identifier('(', i);
                shape = child_shape(shapes.back(), index);
            }
            py::list form;
            forms.back().append(form);
            forms.push_back(form);
            opened.push_back(i);
            shapes.push_back(shape);
            stray_close.push_back(-1);
            any_token = true;
            ++i;
        } else if (ch == ')') {
            finish_atom();
            if (opened.empty()) {
                if (stray_open >= 0) fail_full_width(FULL_WIDTH_OPEN, stray_open);
                fail("unbalanced ')'", i);
            }
            const Py_ssize_t size = vorm::len(forms.back());
            if (size == 0 && refused_empty(shapes.back())) fail("empty form", opened.back());
            if (size == 1 && shapes.back() == Shape::Option) fail_value(forms.back()[0], ')', i);
            if (size == 1 && is_serie_form(shapes.back(), forms.back())) fail_identifier(')', i);
            forms.pop_back();
            opened.pop_back();
            shapes.pop_back();
            stray_close.pop_back();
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
                        push(next, i + 1, false);
                        i += 2;
                        continue;
                    }
                }
                if (c == '"') {
                    ++i;
                    closed = true;
                    break;
                }
                push(c, i, false);
                ++i;
            }
            if (!closed) fail("unterminated '\"'", start);
        } else {
            in_atom = true;
            push(ch, i, true);
            ++i;
        }
    }
    finish_atom();
    if (!opened.empty()) {
        for (auto it = stray_close.rbegin(); it != stray_close.rend(); ++it)
            if (*it >= 0) fail_full_width(FULL_WIDTH_CLOSE, *it);
        fail("unclosed '('", opened.back());
    }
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
          "unterminated quote, forms nested deeper than 100, a NUL character, text\n"
          "without any token, or a word of the first form that opens or closes with a\n"
          "full-width bracket (U+FF08, U+FF09) anywhere but in an option's value raise\n"
          "Exception naming the position (0-based, in characters). So do, in the first\n"
          "form, an empty form (but for the series part, `()`), an option without its\n"
          "value or with a form as its value, a SERIE without its identifier or with a\n"
          "form in its place, the grammar, an item, a form of the series or of an\n"
          "expression that opens with a form (an extra '('), and an option's value\n"
          "that ends in a full-width bracket typed outside quotes without its pair in\n"
          "the word; where brackets fail to balance, a full-width bracket in a word\n"
          "without its pair there is named in place of the '(' or ')'. Forms after\n"
          "the first are read and left to the caller.",
          [](vorm::Args &a) -> py::object {
              vorm::check_str(a[0], "text");
              return read(a[0]);
          });
}
