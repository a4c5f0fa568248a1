// Writes ucd31.txt: the General_Category, Bidi_Class and Line_Break values of
// every code of the Basic Multilingual Plane as Unicode 3.1 assigns them, in
// runs of equal values. The source is the Unicode 3.1 data set published on
// the npm registry as @unicode/unicode-3.1.0:
//
//   cd /tmp && npm pack @unicode/unicode-3.1.0 && tar xzf unicode-unicode-3.1.0-*.tgz
//   node tools/unicode/extract_ucd31.js /tmp/package > tools/unicode/ucd31.txt
//
// Codes a property does not list are written as "--" for that property.
'use strict';
const fs = require('fs');
const path = require('path');

const root = process.argv[2];
if (!root) {
  console.error('usage: extract_ucd31.js <unpacked @unicode/unicode-3.1.0 folder>');
  process.exit(2);
}

const shortNames = {
  // General_Category
  Control: 'Cc', Format: 'Cf', Unassigned: 'Cn', Private_Use: 'Co', Surrogate: 'Cs',
  Lowercase_Letter: 'Ll', Modifier_Letter: 'Lm', Other_Letter: 'Lo', Titlecase_Letter: 'Lt',
  Uppercase_Letter: 'Lu', Spacing_Mark: 'Mc', Enclosing_Mark: 'Me', Nonspacing_Mark: 'Mn',
  Decimal_Number: 'Nd', Letter_Number: 'Nl', Other_Number: 'No', Connector_Punctuation: 'Pc',
  Dash_Punctuation: 'Pd', Close_Punctuation: 'Pe', Final_Punctuation: 'Pf',
  Initial_Punctuation: 'Pi', Other_Punctuation: 'Po', Open_Punctuation: 'Ps',
  Currency_Symbol: 'Sc', Modifier_Symbol: 'Sk', Math_Symbol: 'Sm', Other_Symbol: 'So',
  Line_Separator: 'Zl', Paragraph_Separator: 'Zp', Space_Separator: 'Zs',
  // Bidi_Class
  Arabic_Letter: 'AL', Arabic_Number: 'AN', Boundary_Neutral: 'BN', Common_Separator: 'CS',
  European_Number: 'EN', European_Separator: 'ES', European_Terminator: 'ET',
  Left_To_Right: 'L', Left_To_Right_Embedding: 'LRE', Left_To_Right_Override: 'LRO',
  Nonspacing_Mark_bidi: 'NSM', Other_Neutral: 'ON', Paragraph_Separator_bidi: 'B',
  Pop_Directional_Format: 'PDF', Right_To_Left: 'R', Right_To_Left_Embedding: 'RLE',
  Right_To_Left_Override: 'RLO', Segment_Separator: 'S', White_Space: 'WS',
  // Line_Break
  Alphabetic: 'AL', Ambiguous: 'AI', Break_After: 'BA', Break_Before: 'BB', Break_Both: 'B2',
  Break_Symbols: 'SY', Carriage_Return: 'CR', Close_Punctuation_lb: 'CL', Combining_Mark: 'CM',
  Complex_Context: 'SA', Contingent_Break: 'CB', Exclamation: 'EX', Glue: 'GL', Hyphen: 'HY',
  Ideographic: 'ID', Infix_Numeric: 'IS', Inseparable: 'IN', Line_Feed: 'LF',
  Mandatory_Break: 'BK', Nonstarter: 'NS', Numeric: 'NU', Open_Punctuation_lb: 'OP',
  Postfix_Numeric: 'PO', Prefix_Numeric: 'PR', Quotation: 'QU', Space: 'SP', Surrogate_lb: 'SG',
  Unknown: 'XX', ZWSpace: 'ZW',
};

// Value names that two properties share get a property suffix above.
function shortName(prop, value) {
  const suffixed = { Bidi_Class: '_bidi', Line_Break: '_lb' }[prop];
  const name = shortNames[value + (suffixed || '')] || shortNames[value];
  if (!name) throw new Error(`no short name for ${prop}=${value}`);
  return name;
}

function load(prop) {
  const values = new Array(0x10000).fill('--');
  const dir = path.join(root, prop);
  for (const value of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, value, 'code-points.js');
    if (!fs.existsSync(file)) continue;
    // Grouping values of General_Category (Letter, Mark ...) overlap the real ones.
    if (prop === 'General_Category' && !(value in shortNames)) continue;
    const name = shortName(prop, value);
    for (const c of require(path.resolve(file))) {
      if (c >= 0x10000) continue;
      if (values[c] !== '--') throw new Error(`${prop}: U+${c.toString(16)} listed twice`);
      values[c] = name;
    }
  }
  return values;
}

const gc = load('General_Category');
const bc = load('Bidi_Class');
const lb = load('Line_Break');

const hex = (c) => c.toString(16).toUpperCase().padStart(4, '0');
const out = ['# Unicode 3.1 properties of the BMP: first;last;General_Category;Bidi_Class;Line_Break',
             '# written by tools/unicode/extract_ucd31.js; "--" = not listed'];
let start = 0;
for (let c = 1; c <= 0x10000; c++) {
  if (c === 0x10000 || gc[c] !== gc[start] || bc[c] !== bc[start] || lb[c] !== lb[start]) {
    out.push(`${hex(start)};${hex(c - 1)};${gc[start]};${bc[start]};${lb[start]}`);
    start = c;
  }
}
process.stdout.write(out.join('\n') + '\n');
