// Decodes SMS-SUBMIT PDUs (hexadecimal, one per argument, or one per line of
// standard input when there is no argument) with the node-pdu package and
// prints one line per PDU for the tests to compare:
//   ok sca=<number> scatype=<XX> to=<number> totype=<XX> mti=<n> vpf=<n>
//      mr=<n> pid=<n> dcs=<n> udl=<n> text=<UTF-8 of the text, in hex>
//   error <reason>
// Numbers are as node-pdu reads them (digits only, no '+').  The validity
// period is not printed: node-pdu reads the relative form differently from
// the standard, so the tests check that octet themselves.
// tools/test.sh installs node-pdu (tests/tools/package.json pins the version)
// into the build's test-tools folder, which the tests pass in NODE_PATH.
'use strict';

let pdu;
try {
  pdu = require('node-pdu');
} catch (e) {
  process.stderr.write('pdu_decode: node-pdu is not installed: ' + e.message + '\n');
  process.exit(3);
}

function hexOf(text) {
  return Buffer.from(text, 'utf8').toString('hex').toUpperCase();
}

function two(n) {
  return n.toString(16).toUpperCase().padStart(2, '0');
}

function decode(hex) {
  try {
    const m = pdu.parse(hex.trim());
    if (!(m instanceof pdu.Submit)) return 'error not-submit ' + m.constructor.name;
    const sca = m.serviceCenterAddress;
    const to = m.address;
    return [
      'ok',
      'sca=' + (sca.phone || ''),
      'scatype=' + two(sca.type.getValue()),
      'to=' + (to.phone || ''),
      'totype=' + two(to.type.getValue()),
      'mti=' + m.type.messageTypeIndicator,
      'vpf=' + m.type.validityPeriodFormat,
      'mr=' + m.messageReference,
      'pid=' + m.protocolIdentifier.getValue(),
      'dcs=' + m.dataCodingScheme.getValue(),
      'udl=' + m.data.size,
      'text=' + hexOf(m.data.getText()),
    ].join(' ');
  } catch (e) {
    return 'error ' + String(e.message).replace(/\s+/g, '_');
  }
}

function main() {
  const args = process.argv.slice(2);
  if (args.length > 0) {
    for (const a of args) process.stdout.write(decode(a) + '\n');
    return;
  }
  const lines = require('fs').readFileSync(0, 'utf8').split('\n');
  for (const l of lines) if (l.trim() !== '') process.stdout.write(decode(l) + '\n');
}

main();
