// Token-2022 extensions as a node shows them with jsonParsed: one entry per
// TLV record, in the order the account stores them. The states are decoded
// with the token packages' own layouts.
import bs58 from 'bs58';
import { ExtensionType, MetadataPointerLayout, MintCloseAuthorityLayout } from '@solana/spl-token';
import { unpack as unpackTokenMetadata } from '@solana/spl-token-metadata';

// The base layouts are padded to the size of a token account, then one
// account-type byte (1 mint, 2 account) precedes the TLV records.
export const BASE_ACCOUNT_SIZE = 165;
export const ACCOUNT_TYPE_MINT = 1;
export const ACCOUNT_TYPE_ACCOUNT = 2;

function optionalKey(bytes) {
  return bytes.every((b) => b === 0) ? null : bs58.encode(bytes);
}

function extensionState(type, data) {
  switch (type) {
    case ExtensionType.ImmutableOwner:
      return { extension: 'immutableOwner' };
    case ExtensionType.MintCloseAuthority: {
      const { closeAuthority } = MintCloseAuthorityLayout.decode(data);
      return { extension: 'mintCloseAuthority', state: { closeAuthority: optionalKey(closeAuthority.toBytes()) } };
    }
    case ExtensionType.MetadataPointer: {
      const { authority, metadataAddress } = MetadataPointerLayout.decode(data);
      return {
        extension: 'metadataPointer',
        state: { authority: optionalKey(authority.toBytes()), metadataAddress: optionalKey(metadataAddress.toBytes()) },
      };
    }
    case ExtensionType.TokenMetadata: {
      const meta = unpackTokenMetadata(data);
      return {
        extension: 'tokenMetadata',
        state: {
          additionalMetadata: meta.additionalMetadata.map(([key, value]) => [key, value]),
          mint: meta.mint.toBase58(),
          name: meta.name,
          symbol: meta.symbol,
          updateAuthority: meta.updateAuthority ? meta.updateAuthority.toBase58() : null,
          uri: meta.uri,
        },
      };
    }
    default:
      return { extension: 'unparseableExtension' };
  }
}

// The records after the account-type byte; a record that runs past the end
// ends the list, as does an uninitialized type.
export function parsedExtensions(data) {
  const out = [];
  const buf = Buffer.from(data);
  let at = BASE_ACCOUNT_SIZE + 1;
  while (at + 4 <= buf.length) {
    const type = buf.readUInt16LE(at);
    const length = buf.readUInt16LE(at + 2);
    if (type === ExtensionType.Uninitialized || at + 4 + length > buf.length) break;
    const body = buf.subarray(at + 4, at + 4 + length);
    try {
      out.push(extensionState(type, body));
    } catch {
      out.push({ extension: 'unparseableExtension' });
    }
    at += 4 + length;
  }
  return out;
}
