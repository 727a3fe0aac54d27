#!/usr/bin/python3
"""The user manual's PDF as a reader meets it, read with poppler's tools.

- Its bookmarks are the sections of Manual.md, nested and in order, and each
  leads to the page where its heading is.
- The table of contents names every section with that page.
- Each window has its picture, drawn once, on the pages of the section that
  explains the window, and the picture is the one taken in this build.
- No line is in the text twice across a page break: the page shows it once,
  so copying or searching must find it once.

Environment: TARNVIK_MANUAL_PDF, TARNVIK_MANUAL_MD, TARNVIK_MANUAL_PICTURES
(the folder of the pictures made in the build).
"""
import os
import re
import struct
import subprocess
import unittest
import xml.etree.ElementTree as ET

PDF = os.environ.get("TARNVIK_MANUAL_PDF", "")
MARKDOWN = os.environ.get("TARNVIK_MANUAL_MD", "")
PICTURES = os.environ.get("TARNVIK_MANUAL_PICTURES", "")

# Each window of the program, the section that explains it and its picture.
WINDOWS = [
    ("main window", "4. Главное окно", "frame.png"),
    ("connection", "5. Окно «Параметры соединения»", "connection-window.png"),
    ("motion editor", "6. Окно «Параметры движения»", "editor-unknown.png"),
    ("read-back", "7.2. Команда «Прочитать данные»", "read-back.png"),
    ("inputs", "9. Окна «Входы» и «Выходы»", "inputs.png"),
    ("outputs", "9. Окна «Входы» и «Выходы»", "outputs.png"),
    ("about", "10. Окно «О программе»", "about-window.png"),
    ("traffic", "13. Окно «Обмен с контроллером»", "traffic-window.png"),
    ("motion chart", "14. Окно «График движения»", "chart-window.png"),
]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def headings():
    """The ## and ### headings of Manual.md, outside fenced code: (level, title)."""
    found, fenced = [], False
    with open(MARKDOWN, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                fenced = not fenced
            m = None if fenced else re.match(r"(##|###) (.+)", line.rstrip("\n"))
            if m:
                found.append((len(m.group(1)), re.sub(r"[*`]", "", m.group(2)).strip()))
    return found


def table_headers():
    """The header rows of Manual.md's tables as a text line shows them: a table
    broken across pages repeats its header on the next, as it should."""
    rows, previous = set(), ""
    with open(MARKDOWN, encoding="utf-8") as f:
        for line in f:
            if re.match(r"\|[-|]+\|$", line.strip()) and previous.startswith("|"):
                cells = [re.sub(r"[*`]", "", c).strip() for c in previous.strip().strip("|").split("|")]
                rows.add(" ".join(" ".join(cells).split()))
            previous = line.strip()
    return rows


def outline():
    """The PDF's bookmarks as (level, title, page from 1), in order."""
    root = ET.fromstring(run("pdftohtml", "-xml", "-i", "-q", "-stdout", "-f", "1", "-l", "1", PDF))
    top = root.find("outline")
    items = []

    def walk(node, level):
        for child in node:
            if child.tag == "item":
                items.append((level, "".join(child.itertext()).strip(), int(child.get("page"))))
            elif child.tag == "outline":
                walk(child, level + 1)

    if top is not None:
        walk(top, 2)
    return items


def page_lines(page):
    text = run("pdftotext", "-layout", "-f", str(page), "-l", str(page), PDF, "-")
    return [" ".join(l.split()) for l in text.splitlines() if l.strip()]


def page_count():
    return int(re.search(r"^Pages:\s+(\d+)", run("pdfinfo", PDF), re.M).group(1))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


class Manual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headings = headings()
        cls.outline = outline()
        cls.pages = page_count()
        cls.body = {p: [l for l in page_lines(p) if not cls.is_footer(l)] for p in range(1, cls.pages + 1)}

    @staticmethod
    def is_footer(line):
        return line.startswith("Tarnvik. Руководство пользователя Стр. ")

    def section_pages(self, title):
        """The pages from the section's heading up to the next heading."""
        titles = [t for _, t, _ in self.outline]
        i = titles.index(title)
        first = self.outline[i][2]
        last = self.outline[i + 1][2] if i + 1 < len(self.outline) else self.pages
        return range(first, last + 1)

    def test_bookmarks_are_the_sections(self):
        # The contents' own bookmark comes first; then every heading, at its level.
        self.assertEqual([(l, t) for l, t, _ in self.outline], [(2, "Содержание")] + self.headings)
        for level, title, page in self.outline:
            with self.subTest(title=title):
                self.assertIn(title, self.body[page], f"the bookmark leads to page {page}, which lacks the heading")

    def test_contents_name_each_section_with_its_page(self):
        contents = [l for p in (1, 2) for l in self.body[p]]
        for level, title in self.headings:
            with self.subTest(title=title):
                page = next((p for p in self.body if title in self.body[p]), None)
                self.assertIsNotNone(page, "the heading is on no page")
                self.assertIn(f"{title} {page}", contents)

    def test_every_window_has_its_picture_once_beside_its_text(self):
        listed = run("pdfimages", "-list", PDF).splitlines()[2:]
        images = [(int(f[0]), int(f[3]), int(f[4])) for f in (l.split() for l in listed) if f[2] == "image"]
        named = re.findall(r"!\[[^]]*\]\(images/([^)]+)\)", open(MARKDOWN, encoding="utf-8").read())
        self.assertEqual(len(images), len(named), "a picture is drawn more than once, or one is missing")
        for window, section, picture in WINDOWS:
            with self.subTest(window=window):
                self.assertIn(picture, named)
                size = png_size(os.path.join(PICTURES, picture))
                pages = [p for p, w, h in images if (w, h) == size]
                self.assertEqual(len(pages), 1, f"{picture} ({size[0]}x{size[1]}) is in the PDF {len(pages)} times")
                self.assertIn(pages[0], self.section_pages(section))

    def test_no_line_is_doubled_across_a_page_break(self):
        # A line the layout drew again beyond the page's edge sits, hidden, at the
        # foot of the page before or the head of the next.
        headers = table_headers()
        self.assertIn("Столбец Что показывает", headers)
        for page in range(1, self.pages):
            end, start = self.body[page][-2:], self.body[page + 1][:2]
            with self.subTest(pages=(page, page + 1)):
                self.assertEqual([l for l in end if l in start and l not in headers], [])


if __name__ == "__main__":
    for name, value in (("TARNVIK_MANUAL_PDF", PDF), ("TARNVIK_MANUAL_MD", MARKDOWN), ("TARNVIK_MANUAL_PICTURES", PICTURES)):
        if not value:
            raise SystemExit(f"manual_test: {name} is not set")
    unittest.main()
