#!/usr/bin/env python3
"""Builds the display family's two variable WOFF2 files from Noto Sans' per-subset files.

The npm package ships Noto Sans only cut into Unicode subsets, but the page needs Latin, the
Uzbek Latin letters and Cyrillic in one file per face. fontTools cannot merge variable fonts,
so the Latin file is the base (it keeps its own layout tables: Latin kerning and features) and
the glyphs of the other subsets that it lacks are appended with their outlines, variations and
metrics. HVAR is dropped, so browsers take the varying advances from the outline variations.

Needs Debian's fonttools and python3-brotli; the output is committed (SIL Open Font License).
Run from ui/: python3 scripts/merge-font-subsets.py
"""
from pathlib import Path

from fontTools.ttLib import TTFont

SOURCE = Path("node_modules/@fontsource-variable/noto-sans/files")
TARGET = Path("src/styles/fonts")
SUBSETS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext"]
FACES = {"normal": "noto-sans-variable.woff2", "italic": "noto-sans-variable-italic.woff2"}


def used_glyphs(font, names):
    """The given glyphs with every component their composite outlines use."""
    glyf = font["glyf"]
    todo, seen = list(names), set()
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        glyph = glyf[name]
        if glyph.isComposite():
            todo.extend(component.glyphName for component in glyph.components)
    return seen


def append_subset(base, extra, tag):
    base_cmap = base.getBestCmap()
    wanted = {code: name for code, name in extra.getBestCmap().items() if code not in base_cmap}
    if not wanted:
        return
    renamed = {name: f"{name}.{tag}" for name in used_glyphs(extra, wanted.values())}
    order = base.getGlyphOrder() + sorted(renamed.values())
    glyf, gvar, hmtx = base["glyf"], base["gvar"], base["hmtx"]
    for old, new in renamed.items():
        glyph = extra["glyf"][old]
        if glyph.isComposite():
            for component in glyph.components:
                component.glyphName = renamed[component.glyphName]
        glyf.glyphs[new] = glyph
        hmtx.metrics[new] = extra["hmtx"][old]
        variations = extra["gvar"].variations.get(old)
        if variations:
            gvar.variations[new] = variations
    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    for table in base["cmap"].tables:
        if table.isUnicode():
            for code, name in wanted.items():
                if table.format != 4 or code <= 0xFFFF:
                    table.cmap[code] = renamed[name]


def build(style, output):
    fonts = [TTFont(SOURCE / f"noto-sans-{subset}-wght-{style}.woff2") for subset in SUBSETS]
    base = fonts[0]
    for index, extra in enumerate(fonts[1:], start=1):
        append_subset(base, extra, f"s{index}")
    if "HVAR" in base:
        del base["HVAR"]
    base["maxp"].numGlyphs = len(base.getGlyphOrder())
    base["post"].formatType = 3.0
    base.flavor = "woff2"
    base.save(TARGET / output)
    print(f"{output}: {len(base.getGlyphOrder())} glyphs, {(TARGET / output).stat().st_size} bytes")


if __name__ == "__main__":
    for style, output in FACES.items():
        build(style, output)
