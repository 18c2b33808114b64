# Writes the benchmark table with reportlab's canvas, the fastest way reportlab offers, in the same
# layout as our PDF writer: A4 landscape, title block and shaded heading row on every page, texts
# cut to their columns with "..", amounts right-aligned, totals with a rule above, notes, and a
# footer with the print time and "Page n of N" (pages are kept until the count is known).
# Prints the seconds spent writing (loading the table and importing reportlab are not counted).
import json, sys, time, datetime
from reportlab.pdfgen import canvas
from reportlab.lib.pagesizes import A4, landscape, portrait
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.lib.units import mm

table = json.load(open(sys.argv[1]))
out = sys.argv[2]
fonts = sys.argv[3]
start = time.perf_counter()

pdfmetrics.registerFont(TTFont("Carlito", fonts + "/Carlito-Regular.ttf"))
pdfmetrics.registerFont(TTFont("Carlito-Bold", fonts + "/Carlito-Bold.ttf"))
size = landscape(A4) if table["landscape"] else portrait(A4)
W, H = size
printed = datetime.datetime.now().strftime("%d %b %Y %H:%M")

def amount(x):
    if -0.005 < x < 0.005:
        return "-"
    s = "{:,.2f}".format(abs(x))
    return "(" + s + ")" if x < 0 else s

def text_of(cell):
    t, v = cell["t"], cell["v"]
    if t == "a":
        return amount(v), True
    if t == "i":
        return str(v), True
    if t == "d":
        return datetime.datetime.fromisoformat(v).strftime("%d %b %Y"), False
    if t == "s":
        return v, False
    return "", False

class Numbered(canvas.Canvas):
    def __init__(self, *a, **k):
        canvas.Canvas.__init__(self, *a, **k)
        self.pages = []
    def showPage(self):
        self.pages.append(dict(self.__dict__))
        self._startPage()
    def save(self):
        n = len(self.pages)
        for state in self.pages:
            self.__dict__.update(state)
            self.setFont("Carlito", 7)
            self.setFillColorRGB(110 / 255, 110 / 255, 110 / 255)
            y = 11 * mm - 2.8 * mm
            half = (W - 28 * mm) / 2
            self.drawString(15 * mm, y, table["footer"])
            self.drawRightString(14 * mm + 2 * half - 1 * mm, y,
                                 "Printed %s   Page %d of %d" % (printed, self._pageNumber, n))
            canvas.Canvas.showPage(self)
        canvas.Canvas.save(self)

c = Numbered(out, pagesize=size)
sw = pdfmetrics.stringWidth
def cut(s, w, font, fs):
    if sw(s, font, fs) <= w:
        return s
    while len(s) > 1 and sw(s + "..", font, fs) > w:
        s = s[:-1]
    return s + ".."

n = len(table["headers"])
usable = W - 28 * mm
weights = [table["widths"][i] if i < len(table["widths"]) and table["widths"][i] > 0 else 1 for i in range(n)]
cw = [w / sum(weights) * usable for w in weights]
fs = 8 if n < 10 else 7
rh = 0.55 * fs * mm
numeric = [any(len(r) > j and r[j]["t"] in ("a", "i") for r in table["rows"]) for j in range(n)]

def header():
    y = H - 14 * mm
    c.setFont("Carlito-Bold", 13)
    c.drawString(15 * mm, y - 7 * mm / 2 - 1.3 * mm, table["title"])
    y -= 7 * mm
    c.setFont("Carlito", 8.5)
    for s in table["subtitle"]:
        c.drawString(15 * mm, y - 4.5 * mm / 2 - 1 * mm, s)
        y -= 4.5 * mm
    y -= 2 * mm + 6 * mm
    c.setFillColorRGB(232 / 255, 238 / 255, 244 / 255)
    c.rect(14 * mm, y, usable, 6 * mm, stroke=0, fill=1)
    c.setFillColorRGB(0, 0, 0)
    c.line(14 * mm, y, 14 * mm + usable, y)
    c.setFont("Carlito-Bold", fs)
    x = 14 * mm
    for j, name in enumerate(table["headers"]):
        t = cut(name, cw[j] - 2 * mm, "Carlito-Bold", fs)
        if numeric[j]:
            c.drawRightString(x + cw[j] - 1 * mm, y + 2 * mm, t)
        else:
            c.drawString(x + 1 * mm, y + 2 * mm, t)
        x += cw[j]
    c.setFont("Carlito", fs)
    return y

y = header()
for row in table["rows"]:
    if y - rh < 16 * mm:
        c.showPage()
        y = header()
    y -= rh
    x = 14 * mm
    for j in range(n):
        t, num = text_of(row[j]) if j < len(row) else ("", False)
        if num:
            c.drawRightString(x + cw[j] - 1 * mm, y + 1.2 * mm, t)
        elif t:
            c.drawString(x + 1 * mm, y + 1.2 * mm, cut(t, cw[j] - 2 * mm, "Carlito", fs))
        x += cw[j]
if y - rh - 1 * mm < 16 * mm:
    c.showPage()
    y = header()
y -= rh + 1 * mm
c.setFont("Carlito-Bold", fs)
c.line(14 * mm, y + rh + 1 * mm, 14 * mm + usable, y + rh + 1 * mm)
x = 14 * mm
for j in range(n):
    t, num = text_of(table["totals"][j]) if j < len(table["totals"]) else ("", False)
    t = cut(t, cw[j] - 2 * mm, "Carlito-Bold", fs)
    if num:
        c.drawRightString(x + cw[j] - 1 * mm, y + 1.2 * mm, t)
    elif t:
        c.drawString(x + 1 * mm, y + 1.2 * mm, t)
    x += cw[j]
c.setFont("Carlito", 8)
y -= 3 * mm
for note in table["notes"]:
    y -= 4 * mm
    c.drawString(15 * mm, y, note)
c.showPage()
c.save()
print("%.6f" % (time.perf_counter() - start))
