#!/usr/bin/python3
"""Gives the user manual's PDF its bookmarks and a clickable table of contents.

    pdf_outline.py IN.pdf OUTLINE.json OUT.pdf

OUTLINE.json is what tarnvik-manual-pdf --outline writes: the headings (level,
title, page from 0, top in PDF points) and the lines of the table of contents
(page, rectangle, the heading they name). Sections become bookmarks, their
subsections bookmarks under them; each line of the contents becomes a link to
its heading. The viewer opens with the bookmarks shown.

Run with Debian's /usr/bin/python3, which has pikepdf.
"""
import json
import os
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, OutlineItem


def fail(message):
    sys.exit(f"pdf_outline: {message}")


def add_outline(pdf, sections):
    # Each heading goes under the nearest heading above it of a lower level.
    with pdf.open_outline() as outline:
        parents = []
        for s in sections:
            item = OutlineItem(s["title"], s["page"], "XYZ", left=0, top=s["top"])
            while parents and parents[-1][0] >= s["level"]:
                parents.pop()
            (parents[-1][1].children if parents else outline.root).append(item)
            parents.append((s["level"], item))


def add_links(pdf, sections, links):
    for link in links:
        target = sections[link["section"]]
        page = pdf.pages[link["page"]].obj
        annotation = pdf.make_indirect(
            Dictionary(
                Type=Name.Annot,
                Subtype=Name.Link,
                Rect=Array(link["rect"]),
                Border=Array([0, 0, 0]),
                Dest=pikepdf.make_page_destination(pdf, target["page"], "XYZ", left=0, top=target["top"]),
            )
        )
        if Name.Annots not in page:
            page.Annots = pdf.make_indirect(Array())
        page.Annots.append(annotation)


def main(argv):
    if len(argv) != 4:
        fail("usage: pdf_outline.py IN.pdf OUTLINE.json OUT.pdf")
    source, outline_file, target = argv[1:]
    try:
        with open(outline_file, encoding="utf-8") as f:
            outline = json.load(f)
        sections, links = outline["sections"], outline["links"]
    except (OSError, ValueError, KeyError) as e:
        fail(f"cannot read {outline_file}: {e}")
    try:
        pdf = pikepdf.open(source)
    except (OSError, pikepdf.PdfError) as e:
        fail(f"cannot read {source}: {e}")
    with pdf:
        pages = len(pdf.pages)
        for place in sections + links:
            if not 0 <= place["page"] < pages:
                fail(f"{outline_file}: page {place['page']} is not in {source} ({pages} pages)")
        add_outline(pdf, sections)
        add_links(pdf, sections, links)
        pdf.Root.PageMode = Name.UseOutlines
        # Written aside and moved in place: a failure never leaves half a file.
        part = target + ".part"
        pdf.save(part, static_id=True)
    os.replace(part, target)


if __name__ == "__main__":
    main(sys.argv)
