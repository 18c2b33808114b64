# Writes the benchmark table with openpyxl as a workbook writer would: title and subtitles,
# styled heading row, amounts rounded with the amount format, dates with the date format, totals as
# SUBTOTAL formulas with a rule above, frozen headings, autofilter, column widths, footer.
# Prints the seconds spent writing (loading the table and importing openpyxl are not counted).
import json, sys, time, datetime
from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill, Alignment, Border, Side
from openpyxl.utils import get_column_letter

table = json.load(open(sys.argv[1]))
out = sys.argv[2]
start = time.perf_counter()

AMOUNT = '#,##0.00;(#,##0.00);"-"'
wb = Workbook()
ws = wb.active
ws.title = "Report"
ws["A1"] = table["title"]
ws["A1"].font = Font(bold=True, size=14, color="1F3A5F")
note = Font(size=8, color="555555")
for i, s in enumerate(table["subtitle"]):
    ws.cell(2 + i, 1, s).font = note
h = 3 + len(table["subtitle"])
n = len(table["headers"])
amount_col = [any(len(r) > j and r[j]["t"] == "a" for r in table["rows"]) for j in range(n)]
head_font = Font(bold=True, color="FFFFFF")
head_fill = PatternFill("solid", fgColor="1F3A5F")
for j, name in enumerate(table["headers"]):
    c = ws.cell(h, j + 1, name)
    c.font, c.fill = head_font, head_fill
    c.alignment = Alignment(vertical="center", wrap_text=True, horizontal="right" if amount_col[j] else None)
    w = table["widths"][j] * 5 + 6 if j < len(table["widths"]) else 14
    ws.column_dimensions[get_column_letter(j + 1)].width = w
r = h + 1
for row in table["rows"]:
    for k, cell in enumerate(row):
        t, v = cell["t"], cell["v"]
        if t == "a":
            c = ws.cell(r, k + 1, round(v, 2))
            c.number_format = AMOUNT
        elif t == "d":
            c = ws.cell(r, k + 1, datetime.datetime.fromisoformat(v))
            c.number_format = "dd mmm yyyy"
        elif t in ("s", "i"):
            ws.cell(r, k + 1, v)
    r += 1
bold = Font(bold=True)
rule = Border(top=Side(style="thin", color="000000"))
for k, cell in enumerate(table["totals"]):
    if cell["t"] == "a":
        col = get_column_letter(k + 1)
        c = ws.cell(r, k + 1, "=SUBTOTAL(9,%s%d:%s%d)" % (col, h + 1, col, r - 1))
        c.font, c.border, c.number_format = bold, rule, AMOUNT
    elif cell["t"] in ("s", "i"):
        ws.cell(r, k + 1, cell["v"]).font = bold
ws.auto_filter.ref = "A%d:%s%d" % (h, get_column_letter(n), h)
ws.freeze_panes = "A%d" % (h + 1)
r += 2
for note_text in table["notes"]:
    ws.cell(r, 1, note_text)
    r += 1
r += 1
ws.cell(r, 1, table["footer"]).font = Font(italic=True, size=8, color="777777")
wb.save(out)
print("%.6f" % (time.perf_counter() - start))
