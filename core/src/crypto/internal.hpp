// Rules the decryption and encryption sides of the security handler share.
#pragma once

#include "ostrivel/object.hpp"

namespace ostrivel::crypto_detail {

// A signature dictionary that holds a signature value (/Type /Sig, with the /ByteRange it
// signs): its /Contents is stored unencrypted, so that the signed bytes can be checked without
// the key, and is neither deciphered nor enciphered. Readers and writers agree on this form (a
// document timestamp's /Contents they encipher like any string).
inline bool keeps_contents_clear(const Dictionary& dict) {
    const PdfObject* type = dict.get("Type");
    return type && type->is_name("Sig") && dict.contains("ByteRange");
}

}  // namespace ostrivel::crypto_detail
