"""vorm_data_api._mychart.h_grammar_to_list: the grammar reader."""

import inspect
import random

import pytest

from vorm_data_api._mychart.h_grammar_to_list import grammar_to_list


@pytest.mark.parametrize("text, expected", [
    ("(CURVE_SOLO (SERIE ID001473))", [["CURVE_SOLO", ["SERIE", "ID001473"]]]),
    ("(/(SERIE ID001473) 0.92)", [["/", ["SERIE", "ID001473"], "0.92"]]),
    ("(K (* 0.5(/(SERIE ID026017) 0.93)))", [["K", ["*", "0.5", ["/", ["SERIE", "ID026017"], "0.93"]]]]),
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
    ("(a) () ((()))", [["a"], [], [[[]]]]),                      # forms after the first are not checked
    ("\ufeff(a b)", [["a", "b"]]),                             # a leading byte-order mark is skipped
    ("\ufeff\n(a)", [["a"]]),
    ("(a \ufeff)", [["a", "\ufeff"]]),                          # elsewhere it is a character like others
    ('(a "\ufeff")', [["a", "\ufeff"]]),
    # full-width brackets in an option's value, or in the middle of a word, are text
    ("(K (SERIE x) (title 螺纹钢（现货）价格))", [["K", ["SERIE", "x"], ["title", "螺纹钢（现货）价格"]]]),
    ("(K (SERIE x) (title （现货） 价格）))", [["K", ["SERIE", "x"], ["title", "（现货）", "价格）"]]]),
    ("(K (- (SERIE x) 1 (name 价差（元）)))", [["K", ["-", ["SERIE", "x"], "1", ["name", "价差（元）"]]]]),
    ("(K (SERIE ID（1）x))", [["K", ["SERIE", "ID（1）x"]]]),
    ("(K (SERIE x)) （y）", [["K", ["SERIE", "x"]], "（y）"]),      # after the first form
    ("(a) (b （c）)", [["a"], ["b", "（c）"]]),
    # a value's full-width brackets that pair, or that do not end it, or quoted, stay text
    ("(K (SERIE x) (title 螺纹钢（现货）))", [["K", ["SERIE", "x"], ["title", "螺纹钢（现货）"]]]),
    ("(K (SERIE x) (title 螺纹钢）价格))", [["K", ["SERIE", "x"], ["title", "螺纹钢）价格"]]]),
    ('(K (SERIE x) (title "螺纹钢价格）"))', [["K", ["SERIE", "x"], ["title", "螺纹钢价格）"]]]),
    ('(K (SERIE x) (title 价格"（"))', [["K", ["SERIE", "x"], ["title", "价格（"]]]),
    ('(K (SERIE x) (title 螺纹钢（"现货"）))', [["K", ["SERIE", "x"], ["title", "螺纹钢（现货）"]]]),   # typed, they pair
    ('(K (SERIE x) (title "价格"（元）))', [["K", ["SERIE", "x"], ["title", "价格（元）"]]]),
    # forms where the grammar takes them
    ("(K ((SERIE a) (LOG (SERIE b))))", [["K", [["SERIE", "a"], ["LOG", ["SERIE", "b"]]]]]),   # an unknown operator
    ("(K (SERIE a) (title t (x)))", [["K", ["SERIE", "a"], ["title", "t", ["x"]]]]),    # after the value
    ("(K ())", [["K", []]]),                                     # the list of no series
    ("(K () (SETVAR ()))", [["K", [], ["SETVAR", []]]]),         # the evaluator's "please check"
    ("(K (SERIE a) (title \"\"))", [["K", ["SERIE", "a"], ["title", ""]]]),
    ("(K (SERIE a) (SETVAR (VAR1 x) (VAR2 y)))", [["K", ["SERIE", "a"], ["SETVAR", ["VAR1", "x"], ["VAR2", "y"]]]]),
    ("(K (SERIE a) (season_year 2024,2023))", [["K", ["SERIE", "a"], ["season_year", "2024,2023"]]]),
    ("(a) (b (c (d)))", [["a"], ["b", ["c", ["d"]]]]),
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
    # in a list of series, in an operator
    ("(CURVE_MANY ((SERIE ID000001 \uff08start_date 2024-01-01\uff09) (SERIE ID000004)))",
     "expected '(', found the full-width bracket '\uff08' at position 29"),
    ("(CURVE_SOLO (+ (SERIE ID000001) (MA (SERIE ID000004) \uff08window 3\uff09)))",
     "expected '(', found the full-width bracket '\uff08' at position 53"),
    # a value that ends in a full-width bracket without its pair
    ("(CURVE_SOLO (SERIE ID000001) (title 螺纹钢价格））", "expected ')', found the full-width bracket '）' at position 41"),
    ("(CURVE_SOLO (SERIE ID000001 (start_date 2024-12-31）)))",
     "expected ')', found the full-width bracket '）' at position 50"),
    ("(K (SERIE a) (title 螺纹钢价格）))", "expected ')', found the full-width bracket '）' at position 25"),
    ("(K (SERIE a) (title 螺纹钢（现货））)", "expected ')', found the full-width bracket '）' at position 27"),
    ("(K (MA (SERIE a) (window 3）)))", "expected ')', found the full-width bracket '）' at position 26"),
    ("(K (SERIE a) (title 价格（ x))", "expected '(', found the full-width bracket '（' at position 22"),
    # a word further in ending in one, where the brackets fail to balance
    ("(K (SERIE a) (title 铜 价格））", "expected ')', found the full-width bracket '）' at position 24"),
    ("(K (SERIE a)) (b 价格）", "expected ')', found the full-width bracket '）' at position 19"),
    ("(K (SERIE a) (title 铜 价格（ x)))", "expected '(', found the full-width bracket '（' at position 24"),
    ("(K (SERIE a) (title 铜 价格（现货）", "unclosed '(' at position 13"),                  # its brackets pair
    # after a quoted value: the quoted part is text, the bracket typed after it is not
    ('(CURVE_SOLO (SERIE ID000001) (title "螺纹钢价格"）))',
     "expected ')', found the full-width bracket '）' at position 43"),
    ('(CURVE_SOLO (SERIE ID000001) (title "螺纹钢价格"）)',
     "expected ')', found the full-width bracket '）' at position 43"),
    ('(K (SERIE x) (title "螺纹钢（现货"）))', "expected ')', found the full-width bracket '）' at position 28"),
    ('(K (SERIE x) (title "价格"（（))', "expected '(', found the full-width bracket '（' at position 24"),
    # in the middle of a word, where the brackets fail to balance
    ("(CURVE_SOLO（SERIE ID000001))", "expected '(', found the full-width bracket '（' at position 11"),
    ("(K (SERIE a) (title x（y z）)))", "expected '(', found the full-width bracket '（' at position 21"),
    # an option's value written as a form
    ("(K (SERIE a) (title (螺纹钢)))", "expected text as the value of 'title', found '(' at position 20"),
    ("(K (SERIE a (start_date (2024-01-01))))", "expected text as the value of 'start_date', found '(' at position 24"),
    ("(K (MA (SERIE a) (window (3))))", "expected text as the value of 'window', found '(' at position 25"),
    ("(K () (skip_set_xtick ()))", "expected text as the value of 'skip_set_xtick', found '(' at position 22"),
    ("(K ((SERIE a) (SERIE b (name (x)))))", "expected text as the value of 'name', found '(' at position 29"),
    ("(K (SERIE a) (title (a （b）)))", "expected text as the value of 'title', found '(' at position 20"),
    # a form of the series or of an expression opening with a form
    ("(CURVE_MANY (((SERIE ID000001) (SERIE ID000004))))", "extra '(' around a list of forms at position 13"),
    ("(K ((((SERIE a)))))", "extra '(' around a list of forms at position 4"),
    ("(K ((SERIE a) ((SERIE b))))", "extra '(' around a list of forms at position 14"),
    ("(K (+ ((SERIE a)) 2))", "extra '(' around a list of forms at position 6"),
    ("(K (SERIE a ((start_date x))))", "extra '(' around a list of forms at position 12"),
    ("((CURVE_SOLO (SERIE ID000001)))", "extra '(' around a list of forms at position 0"),
    ("(CURVE_SOLO (SERIE ID000001) ((title x)))", "extra '(' around a list of forms at position 29"),
    ("(K (SERIE a) (title x) ((SETVAR VAR1 y)))", "extra '(' around a list of forms at position 23"),
    # an empty form where the grammar reads a word
    ("()", "empty form at position 0"),
    (" ( \n) ", "empty form at position 1"),
    ("(CURVE_SOLO (SERIE ID000001) ())", "empty form at position 29"),
    ("(K ((SERIE a) ()))", "empty form at position 14"),
    ("(K (+ (SERIE a) ()))", "empty form at position 16"),
    ("(K (SERIE a ( )))", "empty form at position 12"),
    # a SERIE without its identifier, an option without its value
    ("(CURVE_SOLO (SERIE))", "expected an identifier after 'SERIE', found ')' at position 18"),
    ("(CURVE_SOLO (SERIE (ID000001)))", "expected an identifier after 'SERIE', found '(' at position 19"),
    ("(K ((SERIE a) (+ 1 (SERIE))))", "expected an identifier after 'SERIE', found ')' at position 25"),
    ("(CURVE_SOLO (MA (SERIE X) (window)))", "expected text as the value of 'window', found ')' at position 33"),
    ("(CURVE_SOLO (+ (SERIE X) (name)))", "expected text as the value of 'name', found ')' at position 30"),
    ("(CURVE_SOLO (SERIE X (name)))", "expected text as the value of 'name', found ')' at position 26"),
    ("(CURVE_SOLO (SERIE X) (title ))", "expected text as the value of 'title', found ')' at position 29"),

    ("\x01(a)", "expected '(' to open the grammar, found '\\x01' at position 0"),
])
def test_malformed_text_raises_plain_exception_with_position(text, message):
    with pytest.raises(Exception) as info:
        grammar_to_list(text)
    assert type(info.value) is Exception
    assert info.value.args == (message,)


def test_forms_nested_100_deep_are_read():
    result = grammar_to_list("(a) " + "(" * 100 + "x" + ")" * 100)   # after the first form: no form checked
    node = result[1]
    for _ in range(99):
        node = node[0]
    assert node == ["x"]
    assert len(grammar_to_list("(a) " * 3 + "(" * 100 + ")" * 100)) == 4   # the depth, not the count of forms


@pytest.mark.parametrize("text, position", [
    ("(a) " + "(" * 101 + ")" * 101, 104),
    ("(a) " + "(" * 101, 104),                                      # before the missing ")"
    ("(a) " + "(" * 200_000 + "x" + ")" * 200_000, 104),
    ("(K " + "(- " * 99 + "(SERIE x)" + ")" * 100, 300),
    ('(a) (b "((" ' + "(" * 100 + ")" * 101, 111),                # quoted parentheses do not count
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
