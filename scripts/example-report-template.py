#!/usr/bin/env python3
"""Writes the example report template of docs/report-templates.md:

    scripts/example-report-template.py report-template.xlsx

A workbook of two sheets, written here as its SpreadsheetML parts so that every placeholder can
be read in this file: "Summary" (sheet 1) with single values, numbers, a conditional cell, a
figure from a list and the logo; "Leakages" (sheet 2) with a row template repeated once per
leakage, a picture in each. Start the service with -excelPath naming the file; the request of
docs/report-templates.md fills it.
"""
import sys
import zipfile
from xml.sax.saxutils import escape

SUMMARY = {
    "columns": [24, 44],
    "heights": {11: 60},
    "rows": {
        1: [("Leakage report", "bold")],
        3: ["Customer", "{{customer}}"],
        4: ["Address", "{{address}}"],
        5: ["Project", "{{project}}"],
        6: ["Leakages found", "{{nLeakages}}"],
        7: ["Energy cost per kWh", "{{energyCost}}"],
        8: ["CO2 per year", "{{#if showCo2}}{{co2PerYear}}{{/if}}"],
        9: ["Loss costs per year", "{{#totalCosts}}{{resultAsFormattedString}}{{/totalCosts}}"],
        11: ["Logo", "{{IMAGE_logo}}"],
    },
}

LEAKAGES = {
    "columns": [8, 16, 22, 18, 36, 16],
    "heights": {2: 60},
    "rows": {
        1: [(title, "bold") for title in ("Tag", "Building", "Place", "Loss costs", "Comment", "Picture")],
        # The row template: from the cell that starts with [[-leakages]] to the one that ends
        # with ]], repeated below itself once per element of the lists under "leakages".
        2: [(text, "framed") for text in ("[[-leakages]]{{leakTag}}", "{{building}}", "{{place}}",
                                          "{{lossCostsValue}}", "{{comment}}[[/leakages]]", "{{IMAGE_photo}}")],
    },
}

# (sheet identifier, name, content): the identifier, not the position, picks the translation.
SHEETS = [(1, "Summary", SUMMARY), (2, "Leakages", LEAKAGES)]
STYLES = {"plain": 0, "bold": 1, "framed": 2}

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def column_letter(index):
    return chr(ord("A") + index)


def worksheet(sheet, strings):
    cols = "".join(f'<col min="{i + 1}" max="{i + 1}" width="{width}" customWidth="1"/>'
                   for i, width in enumerate(sheet["columns"]))
    rows = []
    for number, cells in sorted(sheet["rows"].items()):
        height = sheet["heights"].get(number)
        attributes = f' ht="{height}" customHeight="1"' if height else ""
        xml = []
        for index, cell in enumerate(cells):
            text, style = cell if isinstance(cell, tuple) else (cell, "plain")
            if text not in strings:
                strings.append(text)
            xml.append(f'<c r="{column_letter(index)}{number}" s="{STYLES[style]}" t="s">'
                       f"<v>{strings.index(text)}</v></c>")
        rows.append(f'<row r="{number}"{attributes}>{"".join(xml)}</row>')
    return (f'{HEAD}<worksheet xmlns="{MAIN}" xmlns:r="{RELS}"><sheetFormatPr defaultRowHeight="15"/>'
            f'<cols>{cols}</cols><sheetData>{"".join(rows)}</sheetData></worksheet>')


def parts():
    strings = []
    sheets = {f"xl/worksheets/sheet{i + 1}.xml": worksheet(content, strings)
              for i, (_, _, content) in enumerate(SHEETS)}
    sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
    overrides = "".join(f'<Override PartName="/{name}" ContentType="{sheet_type}"/>' for name in sheets)
    yield "[Content_Types].xml", (
        f'{HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/styles.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        f"{overrides}</Types>")
    yield "_rels/.rels", (
        f'{HEAD}<Relationships xmlns="{PACKAGE_RELS}"><Relationship Id="rId1" '
        f'Type="{RELS}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    sheet_list = "".join(f'<sheet name="{name}" sheetId="{identifier}" r:id="rIdSheet{i + 1}"/>'
                         for i, (identifier, name, _) in enumerate(SHEETS))
    yield "xl/workbook.xml", (
        f'{HEAD}<workbook xmlns="{MAIN}" xmlns:r="{RELS}"><sheets>{sheet_list}</sheets></workbook>')
    sheet_rels = "".join(f'<Relationship Id="rIdSheet{i + 1}" Type="{RELS}/worksheet" '
                         f'Target="worksheets/sheet{i + 1}.xml"/>' for i in range(len(SHEETS)))
    yield "xl/_rels/workbook.xml.rels", (
        f'{HEAD}<Relationships xmlns="{PACKAGE_RELS}">{sheet_rels}'
        f'<Relationship Id="rIdStyles" Type="{RELS}/styles" Target="styles.xml"/>'
        f'<Relationship Id="rIdStrings" Type="{RELS}/sharedStrings" Target="sharedStrings.xml"/>'
        "</Relationships>")
    yield "xl/styles.xml", (
        f'{HEAD}<styleSheet xmlns="{MAIN}">'
        '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>'
        '<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
        '<fills count="2"><fill><patternFill patternType="none"/></fill>'
        '<fill><patternFill patternType="gray125"/></fill></fills>'
        '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
        '<border><left style="thin"/><right style="thin"/><top style="thin"/><bottom style="thin"/><diagonal/>'
        "</border></borders>"
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
        '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
        '<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1">'
        '<alignment vertical="top" wrapText="1"/></xf></cellXfs>'
        '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
    yield from sheets.items()
    shared = "".join(f"<si><t>{escape(text)}</t></si>" for text in strings)
    yield "xl/sharedStrings.xml", (
        f'{HEAD}<sst xmlns="{MAIN}" count="{len(strings)}" uniqueCount="{len(strings)}">{shared}</sst>')


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUT.xlsx")
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as workbook:
        for name, content in parts():
            workbook.writestr(name, content)


if __name__ == "__main__":
    main()
