"""The seasonal kinds and the growth templates over ordinary data (values in every year, rows
without a value only after the last value) keep their pictures byte for byte (two growth pictures
stored again with their legend's texts on the plot's colour where a line passes under them)."""

import base64
import hashlib
import json
from pathlib import Path

import matplotlib
import pytest
from matplotlib import font_manager, ft2font

from vorm_data_api.chart import chart_with_grammar, plt

STORED = json.loads((Path(__file__).resolve().parent / "pictures" / "seasonal_and_growth_of_ordinary_data.json")
                    .read_text(encoding="utf-8"))


def drawing_stack():
    """What the digests depend on besides the package: matplotlib, its FreeType and the font."""
    font = font_manager.findfont(font_manager.FontProperties(family=["sans-serif"]))
    return {"matplotlib": matplotlib.__version__, "freetype": ft2font.__freetype_version__,
            "font": Path(font).name}


@pytest.mark.parametrize("case", sorted(STORED["pictures"]))
def test_picture_of_ordinary_data_is_kept(sample_api, case):
    if drawing_stack() != STORED["made_with"]:
        pytest.skip(f"digests made with {STORED['made_with']}, this is {drawing_stack()}")
    stored = STORED["pictures"][case]
    try:
        png = base64.b64decode(chart_with_grammar(stored["grammar"]).zmpl.base64_str)
    finally:
        plt.close("all")
    assert hashlib.sha256(png).hexdigest() == stored["sha256"]
