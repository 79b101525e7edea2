// The peer of our report engine: exceljs filling the same template from the same request as
// a user of exceljs would write it, with the same rules as ours for what this template uses:
// sheets renamed from the translations, the row template copied once per item (texts, heights
// and cell styles) and filled item by item, {{key}} placeholders replaced, numeric placeholders
// written as numbers, markers removed, {{IMAGE...}} cells replaced by a picture fitted into the
// cell with its aspect ratio kept (from a data URI or a file), then the single values.
//   node report.mjs <inputs folder> [--level default|9] [--warmup N] [--runs N] --out <file>
import fs from 'node:fs';
import path from 'node:path';
import ExcelJS from 'exceljs';
import { measure, parseArgs } from './common.mjs';

const kNumericPlaceholders = new Set(['{{co2EmissionsPowerGeneration}}', '{{energyCost}}', '{{energyPerYear}}',
  '{{volumePerYear}}', '{{resLeakage}}', '{{nLeakages}}', '{{leakTag}}', '{{lossCostsValue}}', '{{co2PerYear}}']);
const kMarker = /\[\[[a-zA-ZäöüÄÖÜ/-]*]]/g;
const kPlaceholder = /{{(.+?)}}/g;
const kName = /{{\W*(.+?)\W*}}/;
const kPixelsPerPoint = 96 / 72;
const kDefaultColumnPixels = 64;
const kDefaultRowPoints = 15;

function cellText(cell) {
  const value = cell.value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' && value.richText) return value.richText.map((run) => run.text).join('');
  return String(value);
}

// A cell whose template text is exactly a numeric placeholder gets a number when it reads as one.
function convertValue(templateText, text) {
  if (!kNumericPlaceholders.has(templateText)) return text;
  const plain = text.trim().replaceAll(',', '.');
  if (/^[+-]?(0|[1-9][0-9]*)?$/.test(plain)) return plain === '' || plain === '+' || plain === '-' ? 0 : parseInt(plain, 10);
  if (plain !== '' && /^([+-]?[0-9]+)?(\.[0-9]*)?([eE][+-]?[0-9]+)?$/.test(plain)) return parseFloat(plain);
  return text;
}

// Conditional and list cells as a whole, else every {{key}} of the values (IMAGE keys excepted).
function replaceValue(values, text, request) {
  const placeholders = [...text.matchAll(kPlaceholder)].map((match) => match[0]);
  if (placeholders.length && placeholders[0].includes('#if')) {
    const flag = /{{#if\W+(\w+)}}/.exec(placeholders[0]);
    if (flag) {
      if (placeholders.length < 2) throw new Error('a conditional without a value');
      const name = kName.exec(placeholders[1])[1];
      if (name.length > 1) return values[flag[1]] ? values[name] ?? '' : '';
    }
  } else if (placeholders.length >= 3) {
    const list = /{{#\W*(.+?)\W*}}/.exec(placeholders[0]);
    if (!list) throw new Error('a list placeholder without a list');
    const first = (request[list[1]] ?? [])[0];
    if (!first) throw new Error(`no list ${list[1]}`);
    const property = kName.exec(placeholders[1])[1].split('.');
    const found = property.length > 1 ? first[property[0]]?.[property[1]] : first[property[0]];
    return found === undefined || found === null || found === 0 ? '' : String(found);
  }
  for (const [key, value] of Object.entries(values)) {
    if (!key.startsWith('IMAGE')) text = text.replaceAll(`{{${key}}}`, value);
  }
  return text;
}

// Width and height of a PNG, JPEG or GIF picture, from its header.
function pictureSize(bytes) {
  if (bytes[0] === 0x89 && bytes.toString('latin1', 1, 4) === 'PNG') return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  if (bytes.toString('latin1', 0, 3) === 'GIF') return [bytes.readUInt16LE(6), bytes.readUInt16LE(8)];
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    for (let at = 2; at + 9 < bytes.length;) {
      if (bytes[at] !== 0xff) throw new Error('a damaged JPEG picture');
      const marker = bytes[at + 1];
      const length = bytes.readUInt16BE(at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
      at += 2 + length;
    }
  }
  throw new Error('not a picture');
}

function columnPixels(sheet, column) {
  const width = sheet.getColumn(column).width;
  return width ? Math.trunc(((256 * width + Math.trunc(128 / 7)) / 256) * 7) : kDefaultColumnPixels;
}

function rowPixels(sheet, row) {
  return (sheet.getRow(row).height ?? sheet.properties.defaultRowHeight ?? kDefaultRowPoints) * kPixelsPerPoint;
}

// {{IMAGE...}}: the cell emptied and the picture under its key, if any, fitted into the cell.
function replaceImageMarker(workbook, sheet, values, cell, text) {
  if (!text.startsWith('{{IMAGE')) return;
  cell.value = '';
  const key = kName.exec(text);
  if (!key) throw new Error('a picture placeholder without its closing braces');
  const source = values[key[1]];
  if (!source) return;
  let bytes;
  let extension;
  if (source.startsWith('data:')) {
    const comma = source.indexOf(',');
    const type = source.slice(0, comma);
    bytes = Buffer.from(source.slice(comma + 1), 'base64');
    extension = type.includes('png') ? 'png' : type.includes('gif') ? 'gif' : 'jpeg';
  } else {
    bytes = fs.readFileSync(source);
    extension = path.extname(source).slice(1) === 'png' ? 'png' : path.extname(source) === '.gif' ? 'gif' : 'jpeg';
  }
  const [width, height] = pictureSize(bytes);
  const scale = Math.min(columnPixels(sheet, cell.col) / width, rowPixels(sheet, cell.row) / height);
  const image = workbook.addImage({ buffer: bytes, extension });
  sheet.addImage(image, { tl: { col: cell.col - 1, row: cell.row - 1 }, ext: { width: width * scale, height: height * scale },
    editAs: 'oneCell' });
}

function rowTexts(row) {
  const texts = [];
  row.eachCell({ includeEmpty: false }, (cell, column) => { texts[column - 1] = cellText(cell); });
  return Array.from(texts, (text) => text ?? '');
}

// The row template: copies of the block below it, one per further item, then filled item by item.
function replaceArrayTemplates(workbook, sheet, request) {
  let name;
  let start;
  let end;
  sheet.eachRow((row, number) => {
    if (end) return;
    const texts = rowTexts(row);
    const starts = texts.filter((text) => text.length > 2 && text.startsWith('[[-'));
    if (!name && starts.length) {
      const marker = starts[starts.length - 1].slice(3, -1);
      name = marker.includes(']]') ? marker.slice(0, marker.indexOf(']]')) : marker;
      start = number;
    }
    if (texts.some((text) => text.length > 1 && text.endsWith(']]'))) {
      if (!name) throw new Error('an end marker above the start');
      end = number;
    }
  });
  const items = request.multiValueMap[name];
  if (!end || !items) return;
  const keys = Object.keys(items);
  if (!keys.length) throw new Error('an item map without keys');
  const count = items[keys[0]].length;
  const block = [];
  for (let number = start; number <= end; ++number) {
    const row = sheet.getRow(number);
    const texts = rowTexts(row);
    block.push({ texts, height: row.height ?? sheet.properties.defaultRowHeight,
      styles: texts.map((_, column) => row.getCell(column + 1).style) });
  }
  for (let copy = 1; copy < count; ++copy) {
    block.forEach((template, index) => {
      const row = sheet.getRow(end + (copy - 1) * block.length + index + 1);
      row.height = template.height;
      template.texts.forEach((text, column) => {
        const cell = row.getCell(column + 1);
        cell.value = text;
        cell.style = template.styles[column];
      });
    });
  }
  const last = count > 1 ? end + (count - 1) * block.length : end;
  let anchor = '';
  let item = -1;
  let values = {};
  const itemValues = (n) => {
    const result = {};
    for (const key of keys) {
      if (n >= items[key].length) throw new Error(`no item ${n} under ${key}`);
      result[key] = String(items[key][n]);
    }
    return result;
  };
  for (let number = start; number <= last; ++number) {
    sheet.getRow(number).eachCell({ includeEmpty: false }, (cell) => {
      const text = cellText(cell);
      if (!anchor && text.includes('{{')) {
        anchor = text;
        values = itemValues(item = 0);
      } else if (anchor && text === anchor) {
        values = itemValues(++item);
      }
      const filled = replaceValue(values, text, request).replace(kMarker, '');
      if (!filled.includes('{{')) cell.value = convertValue(text, filled);
      replaceImageMarker(workbook, sheet, values, cell, text);
    });
  }
}

async function generate(request) {
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.readFile(request.templateFile);
  for (const sheet of workbook.worksheets) {
    const translation = request.translations?.[`sheet${sheet.id}`];
    if (translation === undefined) continue;
    sheet.name = translation;
    replaceArrayTemplates(workbook, sheet, request);
    sheet.eachRow((row) => row.eachCell({ includeEmpty: false }, (cell) => {
      const text = cellText(cell);
      if (!text.includes('{{')) return;
      const filled = replaceValue(request.valueMap, text, request);
      cell.value = convertValue(text, filled);
      replaceImageMarker(workbook, sheet, request.valueMap, cell, filled);
    }));
  }
  return workbook;
}

const { positional: [inputs], options } = parseArgs();
const request = JSON.parse(fs.readFileSync(path.join(inputs, 'request.json'), 'utf8'));
const zip = options.level === 'default' || options.level === undefined ? undefined
  : { compression: 'DEFLATE', compressionOptions: { level: Number(options.level) } };
let report;
await measure(options, async () => {
  const workbook = await generate(request);
  report = await workbook.xlsx.writeBuffer(zip ? { zip } : undefined);
});
fs.writeFileSync(options.out, report);
