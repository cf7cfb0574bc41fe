#!/usr/bin/env python3
"""Writes many keyword lists as spreadsheet programs save them, each with the keywords a
reader must find in it, worked out here on their own from the rule users are told:

- a workbook: the sheet named like 关键词 (关键词列表, Keywords ...) or else the first one;
  in it the column whose title in the first row names keywords (关键词, 关键字, 搜索词, 词,
  keyword or keywords, in any case, blanks around) and then the rows below it, or, with no
  such title, the leftmost column that holds anything, from its first row;
- a .csv: the same, with comma, semicolon or tab between cells, quoted as RFC 4180 has it,
  in UTF-8 with or without a byte-order mark, UTF-16 or GB18030;
- cells are trimmed, empty ones skipped, whole numbers read as shown (12306).

    keyword_workbooks.py FOLDER COUNT SEED

writes FOLDER/NNN.xlsx (openpyxl), .xls (xlwt) and .csv (the csv module), and
FOLDER/expected.json: [{"file": name, "keywords": [...]}, ...].
"""

import csv
import io
import json
import os
import random
import sys

import openpyxl
import xlwt

folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)

KEYWORD_TITLES = ["关键词", "关键字", "搜索词", "词", "keyword", "Keyword", "KEYWORDS", "Keywords",
                  " 关键词 "]
OTHER_TITLES = ["序号", "备注", "分类", "搜索量", "来源", "Note", "Category"]
KEYWORD_SHEETS = ["关键词", "关键词列表", "Keywords", "我的关键字"]
OTHER_SHEETS = ["Sheet1", "说明", "数据", "Sheet3", "统计"]
WORDS = ["北京旅游", "上海", "手机", "c++", "iPhone 16", "减肥 食谱", "招聘", "天气预报",
         "python教程", "他说\"好\"", "a&b<c>", "电动汽车", "考研", "新闻", "Ω测试", "😀表情"]


def keyword_value():
    """A cell of the keyword column as written, and the text a reader should take from it."""
    kind = rng.random()
    if kind < 0.15:
        number = rng.choice([12306, 10086, 2024, 7, 95588, 400])
        return number, str(number)
    if kind < 0.2:
        return None, None
    word = rng.choice(WORDS) + (str(rng.randrange(1000)) if rng.random() < 0.5 else "")
    if rng.random() < 0.2:
        return "  " + word + " ", word
    return word, word


def other_value():
    return rng.choice([None, 1, 2.5, "x", "备注文字", "keyword?", "词语"])


def make_grid(csv_safe):
    """Cells {(row, column): value} of one sheet, and the keywords a reader should find."""
    grid = {}
    top = rng.randrange(0, 3)
    left = rng.randrange(0, 3)
    columns = rng.randrange(1, 4)
    key = rng.randrange(columns)
    titled = rng.random() < 0.6
    rows = rng.randrange(1, 30)
    expected = []
    if titled:
        for c in range(columns):
            grid[(top, left + c)] = rng.choice(KEYWORD_TITLES) if c == key else rng.choice(
                OTHER_TITLES)
    else:
        key = 0  # without a title the leftmost column is the keywords'
    for r in range(rows):
        row = top + (1 if titled else 0) + r
        for c in range(columns):
            if c == key:
                value, text = keyword_value()
                if not titled and r == 0 and value is None:
                    value, text = "首行", "首行"  # the first row holds a keyword
                if csv_safe and isinstance(value, str) and r == 0 and not titled:
                    value = text = value.strip()
                if value is not None:
                    grid[(row, left + c)] = value
                if text:
                    expected.append(text)
            else:
                value = other_value()
                if value is not None:
                    grid[(row, left + c)] = value
    if not titled and rows and (top, left + key) not in grid:
        grid[(top, left + key)] = "首行"
        expected.insert(0, "首行")
    return grid, expected


def sheet_names():
    """The sheets of a workbook, and which of them holds the keywords."""
    sheets = rng.randrange(1, 4)
    names = rng.sample(OTHER_SHEETS, sheets)
    keyword_sheet = 0
    if sheets > 1 and rng.random() < 0.6:
        keyword_sheet = rng.randrange(sheets)
        names[keyword_sheet] = rng.choice(KEYWORD_SHEETS)
    return names, keyword_sheet


def decoy_grid():
    return {(r, 0): "不是这张表" for r in range(rng.randrange(1, 4))}


def write_xlsx(path):
    names, keyword_sheet = sheet_names()
    workbook = openpyxl.Workbook()
    expected = []
    for i, name in enumerate(names):
        sheet = workbook.active if i == 0 else workbook.create_sheet()
        sheet.title = name
        grid, keywords = make_grid(False) if i == keyword_sheet else (decoy_grid(), [])
        for (r, c), value in grid.items():
            sheet.cell(row=r + 1, column=c + 1, value=value)
        if i == keyword_sheet:
            expected = keywords
    workbook.save(path)
    return expected


def write_xls(path):
    names, keyword_sheet = sheet_names()
    workbook = xlwt.Workbook(encoding="utf-8")
    expected = []
    for i, name in enumerate(names):
        sheet = workbook.add_sheet(name)
        grid, keywords = make_grid(False) if i == keyword_sheet else (decoy_grid(), [])
        for (r, c), value in grid.items():
            sheet.write(r, c, value)
        if i == keyword_sheet:
            expected = keywords
    workbook.save(path)
    return expected


def write_csv(path):
    grid, expected = make_grid(True)
    delimiter = rng.choice([",", ";", "\t"])
    rows = max(r for r, _ in grid) + 1
    columns = max(c for _, c in grid) + 1
    out = io.StringIO()
    if delimiter == ";" and rng.random() < 0.3:
        out.write("sep=;\r\n")
    writer = csv.writer(out, delimiter=delimiter, lineterminator="\r\n")
    for r in range(rows):
        writer.writerow(["" if grid.get((r, c)) is None else str(grid[(r, c)])
                         for c in range(columns)])
    text = out.getvalue()
    encoding = rng.choice(["utf-8-sig", "utf-8", "utf-16", "gb18030"])
    if encoding == "gb18030" and "😀" in text:
        encoding = "utf-8-sig"
    with open(path, "wb") as f:
        f.write(text.encode(encoding))
    return expected


written = []
for n in range(count):
    kind = ("xlsx", "xls", "csv")[n % 3]
    name = f"{n:03d}.{kind}"
    expected = {"xlsx": write_xlsx, "xls": write_xls, "csv": write_csv}[kind](
        os.path.join(folder, name))
    written.append({"file": name, "keywords": expected})
with open(os.path.join(folder, "expected.json"), "w", encoding="utf-8") as f:
    json.dump(written, f, ensure_ascii=False)
