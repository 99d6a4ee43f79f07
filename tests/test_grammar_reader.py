"""vorm_data_api._mychart.h_grammar_to_list: the grammar reader."""

import inspect
import random

import pytest

from vorm_data_api._mychart.h_grammar_to_list import grammar_to_list


@pytest.mark.parametrize("text, expected", [
    ("(CURVE_SOLO (SERIE ID001473))", [["CURVE_SOLO", ["SERIE", "ID001473"]]]),
    ("(/(SERIE ID001473) 0.92)", [["/", ["SERIE", "ID001473"], "0.92"]]),
    ("(* 0.5(/(SERIE ID026017) 0.93))", [["*", "0.5", ["/", ["SERIE", "ID026017"], "0.93"]]]),
    ("(K ())", [["K", []]]),
    ("(K ((SERIE x) (SERIE y)))", [["K", [["SERIE", "x"], ["SERIE", "y"]]]]),
    ("  (a\n\tb\r\n c)  ", [["a", "b", "c"]]),
    ("(a\u3000b)", [["a", "b"]]),                               # full-width blank separates
    ("(K (SERIE x) (title 铜价))", [["K", ["SERIE", "x"], ["title", "铜价"]]]),
    ('(name "铜 价 (估)")', [["name", "铜 价 (估)"]]),
    ('(a "")', [["a", ""]]),
    ('(a "x\\"y\\\\z")', [["a", 'x"y\\z']]),
    ('(a "c:\\d")', [["a", "c:\\d"]]),                          # other backslashes stay
    ('(a b"c d"e)', [["a", "bc de"]]),                          # quoted part joins its atom
    ("(-2 1e3 +)", [["-2", "1e3", "+"]]),
    ("(a) (b)", [["a"], ["b"]]),                                 # forms after the first are read too
    ("(a) b", [["a"], "b"]),
    ("()", [[]]),
    ("((()))", [[[[]]]]),
    ("\ufeff(a b)", [["a", "b"]]),                             # a leading byte-order mark is skipped
    ("\ufeff\n(a)", [["a"]]),
    ("(a \ufeff)", [["a", "\ufeff"]]),                          # elsewhere it is a character like others
    ('(a "\ufeff")', [["a", "\ufeff"]]),
    # full-width brackets in an option's value, or in the middle of a word, are text
    ("(K (SERIE x) (title 螺纹钢（现货）价格))", [["K", ["SERIE", "x"], ["title", "螺纹钢（现货）价格"]]]),
    ("(K (SERIE x) (title （现货） 价格）))", [["K", ["SERIE", "x"], ["title", "（现货）", "价格）"]]]),
    ("(K (- (SERIE x) 1 (name 价差（元）)))", [["K", ["-", ["SERIE", "x"], "1", ["name", "价差（元）"]]]]),
    ("(K (SERIE x) (title (a （b）)))", [["K", ["SERIE", "x"], ["title", ["a", "（b）"]]]]),
    ("(K (SERIE ID（1）x))", [["K", ["SERIE", "ID（1）x"]]]),
    ("(K (SERIE x)) （y）", [["K", ["SERIE", "x"]], "（y）"]),      # after the first form
    ("(a) (b （c）)", [["a"], ["b", "（c）"]]),
])
def test_reads(text, expected):
    result = grammar_to_list(text)
    assert result == expected
    assert type(result) is list


def test_forms_are_lists_and_atoms_are_text():
    form = grammar_to_list("(K (+ (SERIE a) 1) (name s))")[0]
    stack = [form]
    while stack:
        item = stack.pop()
        assert type(item) is list
        for x in item:
            assert type(x) in (list, str)
            if type(x) is list:
                stack.append(x)
    assert form[1:3] == [["+", ["SERIE", "a"], "1"], ["name", "s"]]


@pytest.mark.parametrize("text, message", [
    ("", "empty grammar"),
    (" \n\t ", "empty grammar"),
    ("(a", "unclosed '(' at position 0"),
    ("(a (b c)", "unclosed '(' at position 0"),
    ("(a) (b", "unclosed '(' at position 4"),
    (")", "unbalanced ')' at position 0"),
    ("(a))", "unbalanced ')' at position 3"),
    ('(a "b c)', "unterminated '\"' at position 3"),
    ('(a "b\\")', "unterminated '\"' at position 3"),
    ("(铜 价))", "unbalanced ')' at position 5"),              # positions count characters
    ("\ufeff", "empty grammar"),
    ("\ufeff)", "unbalanced ')' at position 1"),               # the skipped mark still counts
    ("\x00", "NUL character at position 0"),
    ("\x00(a)", "NUL character at position 0"),
    ("(a\x00)", "NUL character at position 2"),
    ("(a b\x00c)", "NUL character at position 4"),
    ('(a "b\x00")', "NUL character at position 5"),            # also inside quotes
    ("\ufeff\x00(a)", "NUL character at position 1"),
    # the grammar opens with its bracket
    ("atom", "expected '(' to open the grammar, found 'a' at position 0"),
    ("CURVE_SOLO (SERIE ID000001)", "expected '(' to open the grammar, found 'C' at position 0"),
    ("  \n CURVE_SOLO", "expected '(' to open the grammar, found 'C' at position 4"),
    ("\ufeffK (a)", "expected '(' to open the grammar, found 'K' at position 1"),
    ('"(a)"', "expected '(' to open the grammar, found '\"' at position 0"),
    ("\uff08CURVE_SOLO \uff08SERIE ID000001\uff09\uff09",
     "expected '(' to open the grammar, found the full-width bracket '\uff08' at position 0"),
    ("\u3000\uff09", "expected '(' to open the grammar, found the full-width bracket '\uff09' at position 1"),
    ("[K]", "expected '(' to open the grammar, found '[' at position 0"),
    # a word that opens or closes with a full-width bracket where the grammar's own are expected
    ("(CURVE_SOLO (SERIE ID000001 \uff08start_date 2024-01-01\uff09))",   # an option of a series
     "expected '(', found the full-width bracket '\uff08' at position 28"),
    ("(CURVE_MANY \uff08(SERIE ID000001) (SERIE ID000004)\uff09)",         # the list of series
     "expected '(', found the full-width bracket '\uff08' at position 12"),
    ("(CURVE_SOLO \uff08SERIE ID000001\uff09)",                            # the series
     "expected '(', found the full-width bracket '\uff08' at position 12"),
    ("(CURVE_SOLO \uff08SERIE ID000001))",                                # before an unbalanced ')'
     "expected '(', found the full-width bracket '\uff08' at position 12"),
    ("(CURVE_SOLO (SERIE ID000001\uff09)",                                 # before an unclosed '('
     "expected ')', found the full-width bracket '\uff09' at position 27"),
    ("(K ((SERIE a) \uff08SERIE b\uff09))", "expected '(', found the full-width bracket '\uff08' at position 14"),
    ("(K (\uff08SERIE a\uff09))", "expected '(', found the full-width bracket '\uff08' at position 4"),
    ("(K (+ (SERIE a) \uff08SERIE b\uff09))", "expected '(', found the full-width bracket '\uff08' at position 16"),
    ("(K (MA (SERIE a) \uff08window 3\uff09))", "expected '(', found the full-width bracket '\uff08' at position 17"),
    ("(K (SERIE a) \uff08title t\uff09)", "expected '(', found the full-width bracket '\uff08' at position 13"),
    ("(K (SERIE a) (title t) \uff09)", "expected ')', found the full-width bracket '\uff09' at position 23"),
    ('(K (SERIE a) "\uff08title" t)', "expected '(', found the full-width bracket '\uff08' at position 14"),
    ("(K (SERIE VAR1) (SETVAR VAR1 \uff08ID000001\uff09))",
     "expected '(', found the full-width bracket '\uff08' at position 29"),
    ("(K (SERIE VAR1) (SETVAR (VAR1 ID000001\uff09))",
     "expected ')', found the full-width bracket '\uff09' at position 38"),

    ("\x01(a)", "expected '(' to open the grammar, found '\\x01' at position 0"),
])
def test_malformed_text_raises_plain_exception_with_position(text, message):
    with pytest.raises(Exception) as info:
        grammar_to_list(text)
    assert type(info.value) is Exception
    assert info.value.args == (message,)


def test_forms_nested_100_deep_are_read():
    result = grammar_to_list("(" * 100 + "x" + ")" * 100)
    node = result[0]
    for _ in range(99):
        node = node[0]
    assert node == ["x"]
    assert len(grammar_to_list("(a) " * 3 + "(" * 100 + ")" * 100)) == 4   # the depth, not the count of forms


@pytest.mark.parametrize("text, position", [
    ("(" * 101 + ")" * 101, 100),
    ("(" * 101, 100),                                              # before the missing ")"
    ("(" * 200_000 + "x" + ")" * 200_000, 100),
    ("(K " + "(- " * 99 + "(SERIE x)" + ")" * 100, 300),
    ('(a "((" ' + "(" * 100 + ")" * 101, 107),                     # quoted parentheses do not count
])
def test_forms_nested_deeper_than_100_are_refused(text, position):
    with pytest.raises(Exception) as info:
        grammar_to_list(text)
    assert type(info.value) is Exception
    assert info.value.args == (f"forms nested deeper than 100 at position {position}",)


def test_random_text_gives_lists_or_plain_exceptions():
    alphabet = ['(', ')', '"', '\\', ' ', '\n', 'a', 'Z', '1', '.', '-', '+', '铜', '\u3000',
                '\x00', '\ud800', '(', ')']
    rng = random.Random(20240601)
    outcomes = set()
    for _ in range(600):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 60)))
        try:
            result = grammar_to_list(text)
        except Exception as exc:  # noqa: BLE001 - only Exception itself is allowed
            assert type(exc) is Exception, (text, exc)
            assert "position" in exc.args[0] or exc.args[0] == "empty grammar"
            outcomes.add("error")
        else:
            assert type(result) is list and result
            outcomes.add("list")
    assert outcomes == {"error", "list"}


@pytest.mark.parametrize("value", [None, b"(a)", 1, ["(a)"]])
def test_text_must_be_exactly_str(value):
    with pytest.raises(TypeError, match=r"^Argument 'text' has incorrect type \(expected str, got "):
        grammar_to_list(value)


def test_str_subclass_is_refused():
    class Text(str):
        pass

    with pytest.raises(TypeError, match="expected str, got Text"):
        grammar_to_list(Text("(a)"))


def test_function_signature_and_identity():
    assert str(inspect.signature(grammar_to_list)) == "(text)"
    assert grammar_to_list.__module__ == "vorm_data_api._mychart.h_grammar_to_list"
    assert grammar_to_list.__doc__.startswith("Read grammar text")
    assert grammar_to_list(text="(a)") == [["a"]]
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        grammar_to_list("(a)", "(b)")
