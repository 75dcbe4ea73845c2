// How a web browser writes endpoint URLs out, from Node's own URL (the URL
// Standard's parser), as an independent check of the C++ serialisation that
// decides whether two typed endpoints are the same one.
//   node tests/vectors/gen_url_serialization.mjs > core/tests/data/url_serialization.json
const inputs = [
  'http://127.0.0.1:8899',
  'http://127.0.0.1:8899/',
  'HTTP://RPC.Example.COM',
  'https://rpc.example:443/',
  'https://rpc.example:443',
  'https://rpc.example:8443',
  'http://rpc.example:80/a',
  'http://rpc.example:443/a',
  'https://rpc.example/a/../b/./c',
  'https://rpc.example/v2/KEY?api-key=K#frag',
  'https://user:pass@rpc.example/',
  'https://user@rpc.example/',
  'https://rpc.example/?q=<b>x</b>',
  'https://rpc.example/a b',
  'https://rpc.example/it\'s?it\'s',
  'https://rpc.example/{x}?`y`#`z`',
  'https://rpc.example/caf\u00e9',
  'http://[::1]:8899',
  'http://[0:0:0:0:0:0:0:1]:8899/',
  'http://localhost:8899',
  'wss://rpc.example:443/',
  'ftp://x',
  'https://rpc.example/%7Efoo',
  'https://rpc.example?x=1',
  'http://2130706433/',
  'http://127.1/',
  'not a url',
  'https://',
  '//rpc.example/',
];

const cases = inputs.map((input) => {
  let href = null;
  try {
    href = new URL(input).href;
  } catch {
    href = null;
  }
  return { input, href };
});
process.stdout.write(`${JSON.stringify({ node: process.version, cases }, null, 2)}\n`);
