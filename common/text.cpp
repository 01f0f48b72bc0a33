/*
** Text helpers: trimming and bounded copies.
*/
#include "common/text.h"

#include <cstring>

int TrimBlanks(char *text) {
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    size_t start = 0;
    while (start < length && text[start] == ' ')
        start++;
    // The extra byte is the terminating zero: "  ab " has length 4 once its end is trimmed, start
    // is 2, and 3 bytes move.
    if (start > 0)
        memmove(text, text + start, length - start + 1);
    return (int)(length - start);
}

size_t CopyText(char *target, size_t targetSize, const char *source, size_t sourceMax) {
    if (targetSize == 0)
        return 0;
    // strnlen looks at no more than sourceMax bytes, so an unterminated field is not read past its
    // end.
    size_t length = strnlen(source, sourceMax);
    if (length > targetSize - 1)
        length = targetSize - 1;
    memcpy(target, source, length);
    target[length] = '\0';
    return length;
}
