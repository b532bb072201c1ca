#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xm {

// The bytes of a private-profile (INI) file as lines of 8-bit text, and back.
//
// A file is code page 936 unless it starts with a byte-order mark, as the Windows private-profile
// functions read it: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE. A file with a mark keeps
// its encoding and its mark when it is written again.

enum class ProfileEncoding { Cp936, Utf8, Utf16Le, Utf16Be };

struct ProfileText {
  ProfileEncoding encoding = ProfileEncoding::Cp936;
  // The file after its mark: code page 936 bytes as they are, or UTF-8. A UTF-8 file's bytes stay
  // as they are, valid or not; a UTF-16 file's units become UTF-8, an unpaired surrogate as the
  // three bytes it would take if it were a character, so that every unit comes back unchanged.
  std::string lines;
  // The odd last byte of a UTF-16 file: no part of its text, but kept when the file is written.
  std::string odd_byte;
};

// Whether the lines of a file in this encoding are UTF-8 (else code page 936).
bool IsUnicode(ProfileEncoding encoding);

ProfileText DecodeProfile(std::string_view bytes);

// The file's bytes: its mark, its lines in its encoding, its odd byte. None when the lines of a
// UTF-16 file are not UTF-8 in the form DecodeProfile gives (they cannot be written as UTF-16).
std::optional<std::string> EncodeProfile(const ProfileText& text);

}  // namespace xm
