// JSON text as an Agave node writes it. JSON.stringify cannot: u64 values
// such as rentEpoch (u64::MAX) must go out as bare digits, floats such as
// uiAmount keep a decimal point ("1.0", "0.0"), and every object inside a
// result comes out with its keys sorted, because the node passes results
// through serde_json's ordered map.

// A value that serde writes as an f64.
export class F64 {
  constructor(value) {
    this.value = value;
  }
}

// Keeps member order as written (the response envelope and error objects are
// plain structs on the node, not sorted maps).
export class Ordered {
  constructor(entries) {
    this.entries = entries;
  }
}

// JSON text written out as it is: request parameters as the client sent
// them, member order included, for tests that check it.
export class RawJson {
  constructor(text) {
    this.text = text;
  }
}

function floatText(v) {
  if (!Number.isFinite(v)) return 'null';
  if (Number.isInteger(v) && Math.abs(v) < 1e16) return `${v}.0`;
  return String(v);
}

export function toJsonText(value) {
  if (value === null || value === undefined) return 'null';
  switch (typeof value) {
    case 'bigint':
      return value.toString();
    case 'number':
      return Number.isFinite(value) ? String(value) : 'null';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'string':
      return JSON.stringify(value);
    default:
      break;
  }
  if (value instanceof F64) return floatText(value.value);
  if (value instanceof RawJson) return value.text;
  if (value instanceof Ordered) {
    const parts = [];
    for (const [k, v] of value.entries) {
      if (v === undefined) continue;
      parts.push(`${JSON.stringify(k)}:${toJsonText(v)}`);
    }
    return `{${parts.join(',')}}`;
  }
  if (Array.isArray(value)) return `[${value.map(toJsonText).join(',')}]`;
  const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${toJsonText(value[k])}`).join(',')}}`;
}

// Test-only inputs may carry u64 values; JSON numbers above 2^53 are already
// rounded by JSON.parse, so such values are accepted as digit strings too.
export function parseU64(value, name) {
  let v;
  if (typeof value === 'bigint') v = value;
  else if (typeof value === 'number' && Number.isSafeInteger(value)) v = BigInt(value);
  else if (typeof value === 'string' && /^[0-9]{1,20}$/.test(value)) v = BigInt(value);
  else throw new Error(`${name} must be an unsigned 64-bit integer (a safe number or a digit string)`);
  if (v < 0n || v > 0xffffffffffffffffn) throw new Error(`${name} is outside the unsigned 64-bit range`);
  return v;
}
