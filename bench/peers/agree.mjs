// The agreement checks of run.mjs: each gives a list of differences, empty when the outputs agree.
import fs from 'node:fs';
import ExcelJS from 'exceljs';
import JSZip from 'jszip';

// The executor's response, byte for byte.
export function sameBytes(oursFile, peerFile) {
  const ours = fs.readFileSync(oursFile);
  const peer = fs.readFileSync(peerFile);
  if (ours.equals(peer)) return [];
  let at = 0;
  while (at < ours.length && at < peer.length && ours[at] === peer[at]) ++at;
  const around = (bytes) => JSON.stringify(bytes.toString('utf8', Math.max(0, at - 60), at + 60));
  return [`${ours.length} against ${peer.length} bytes, first difference at byte ${at}: ${around(ours)} against ${around(peer)}`];
}

// A value in one canonical text: members sorted by name, and every array taken as a multiset
// (the pipeline's $addToSet and its sorts on equal keys leave orders open).
export function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).sort().join(',')}]`;
  if (value !== null && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function readRows(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The pipeline's result rows as sets; `normalise` may first map both sides' rows.
export function sameRowSets(oursFile, peerFile, normalise = (row) => row) {
  const texts = (file) => readRows(file).map((row) => canonical(normalise(row)));
  const ours = texts(oursFile);
  const peer = texts(peerFile);
  const problems = [];
  if (ours.length !== peer.length) problems.push(`${ours.length} rows against ${peer.length}`);
  const counts = new Map();
  for (const text of ours) counts.set(text, (counts.get(text) ?? 0) + 1);
  for (const text of peer) counts.set(text, (counts.get(text) ?? 0) - 1);
  const differing = [...counts].filter(([, n]) => n !== 0);
  if (differing.length) {
    problems.push(`${differing.filter(([, n]) => n > 0).length} rows only in ours, ${differing.filter(([, n]) => n < 0).length} only in the peer's; `
      + `first: ${differing[0][0].slice(0, 300)}`);
  }
  return problems;
}

function cellValue(cell) {
  const value = cell.value;
  if (value === null || value === undefined || value === '') return undefined;
  if (typeof value === 'object' && value.richText) return value.richText.map((run) => run.text).join('');
  return value;
}

async function readReport(file) {
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.readFile(file);
  const sheets = workbook.worksheets.map((sheet) => {
    const cells = new Map();
    sheet.eachRow((row) => row.eachCell((cell) => {
      const value = cellValue(cell);
      if (value !== undefined) cells.set(cell.address, value);
    }));
    return { name: sheet.name, cells };
  });
  const zip = await JSZip.loadAsync(fs.readFileSync(file));
  let pictures = 0;
  for (const name of Object.keys(zip.files).filter((n) => /^xl\/drawings\/[^/]+\.xml$/.test(n))) {
    pictures += ((await zip.file(name).async('string')).match(/<(\w+:)?pic>/g) ?? []).length;
  }
  return { sheets, pictures };
}

// The report's sheets, cell values and number of pictures.
export async function sameReport(oursFile, peerFile) {
  const ours = await readReport(oursFile);
  const peer = await readReport(peerFile);
  const problems = [];
  if (ours.pictures !== peer.pictures) problems.push(`${ours.pictures} pictures against ${peer.pictures}`);
  if (ours.sheets.length !== peer.sheets.length) problems.push(`${ours.sheets.length} sheets against ${peer.sheets.length}`);
  ours.sheets.forEach((sheet, index) => {
    const other = peer.sheets[index];
    if (!other) return;
    if (sheet.name !== other.name) problems.push(`sheet ${index + 1} is "${sheet.name}" against "${other.name}"`);
    const addresses = new Set([...sheet.cells.keys(), ...other.cells.keys()]);
    const differing = [...addresses].filter((address) => sheet.cells.get(address) !== other.cells.get(address));
    if (differing.length) {
      const first = differing[0];
      problems.push(`${differing.length} cells of "${sheet.name}" differ, first ${first}: `
        + `${JSON.stringify(sheet.cells.get(first))} against ${JSON.stringify(other.cells.get(first))}`);
    }
  });
  return { problems, pictures: ours.pictures, cells: ours.sheets.reduce((n, sheet) => n + sheet.cells.size, 0) };
}

// Where mingo's results differ from MongoDB's on the generic pipeline, each with the change
// that brings a result row to MongoDB's form (bench/README.md).
const kMingoDeviations = [
  {
    what: '$toLower of a missing field gives null where MongoDB gives ""',
    normalise: (row) => JSON.parse(JSON.stringify(row, (key, value) => (key === 'sortname' && value === null ? '' : value))),
  },
  {
    what: '$addToSet keeps the null that $$REMOVE gives where MongoDB adds nothing (a project\'s own row adds a null leakage)',
    normalise: (row) => ({ ...row, projects: row.projects?.map((p) => ({ ...p, leakages: p.leakages?.filter((l) => l !== null) })) }),
  },
  {
    what: 'one $addFields stage sets its fields one after another on shared objects, so "leakage.location" also gets '
      + 'the "places" that a later field of the stage sets on "location"; MongoDB computes every field from the stage\'s input',
    normalise: (row) => ({ ...row, projects: row.projects?.map((p) => ({ ...p, leakages: p.leakages?.map((l) => {
      if (!l?.location?.places) return l;
      const { places, ...location } = l.location;
      return { ...l, location };
    }) })) }),
  },
];

// The pipeline's rows as sets, ours against mingo's; when they differ, again with mingo's
// known deviations set aside (both sides' rows brought to MongoDB's form, which ours must
// already have). Gives the problems left and the deviations that mingo showed.
export function samePipelineRows(oursFile, mingoFile) {
  if (!sameRowSets(oursFile, mingoFile).length) return { problems: [], deviations: [] };
  const changes = (rows, deviation) => rows.some((row) => canonical(deviation.normalise(row)) !== canonical(row));
  const shown = kMingoDeviations.filter((deviation) => changes(readRows(mingoFile), deviation));
  const normalise = (row) => shown.reduce((current, deviation) => deviation.normalise(current), row);
  const problems = sameRowSets(oursFile, mingoFile, normalise);
  const oursRows = readRows(oursFile);
  for (const deviation of shown) if (changes(oursRows, deviation)) problems.push(`ours shows it too: ${deviation.what}`);
  return { problems, deviations: shown.map((deviation) => deviation.what) };
}
