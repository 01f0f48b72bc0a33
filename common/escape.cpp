/*
** The escaping of untrusted text: names and titles read from files and
** arguments are shown on a terminal only in a form that cannot steer it.
*/
#include "common/escape.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Printable walks the bytes and asks SafeUtf8Length about each one above 0x7f. A positive length
// copies that whole sequence. A 0 turns just the one byte into \xNN, and the walk tries again at
// the next byte, so a damaged sequence costs no intact text behind it.
size_t SafeUtf8Length(const unsigned char *text, size_t size) {
    unsigned char lead = text[0];
    size_t length;
    uint32_t point;
    // c0 and c1 could only begin overlong forms, and f5 upward only points past 0x10ffff.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (length > size)
        return 0;
    // A NUL is no continuation byte, so a sequence cut by one ends here.
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (text[i] & 0x3f);
    }
    // Indexed by length: e0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    if (point <= 0x9f || point == 0x200e || point == 0x200f || point == 0x2028 || point == 0x2029 ||
        (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069))
        return 0;
    return length;
}

std::string Printable(const char *text, size_t size, bool quoted) {
    std::string out;
    size_t end = strnlen(text, size);
    for (size_t i = 0; i < end; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c > 0x7f) {
            size_t length = SafeUtf8Length((const unsigned char *)text + i, end - i);
            if (length > 0) {
                out.append(text + i, length);
                // The loop's own i++ steps over the last byte.
                i += length - 1;
                continue;
            }
        }
        if (c < 0x20 || c > 0x7e) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            if (quoted && (c == '"' || c == '\\'))
                out += '\\';
            out += (char)c;
        }
    }
    return out;
}
