// In-place text operations on fixed wide buffers (see text_edit.h). Every move is overlap-safe.
#include "readmill/params/text_edit.h"

#include <cwchar>

namespace readmill {

// The old text is shifted first and the new text copied into the gap, so nothing is overwritten
// before it has moved. With room 6, "ab" inserted before "wxyz" keeps 3 of the 4 old characters
// and gives "abwxy".
void InsertText(wchar_t* position, size_t room, const wchar_t* text) {
    if (position == nullptr || room == 0) return;  // no character may be written at all
    const size_t len = text ? wcslen(text) : 0;
    if (len < room - 1) {
        const size_t tail = wcsnlen(position, room);
        size_t kept = tail;
        if (kept > room - 1 - len) kept = room - 1 - len;
        wmemmove(position + len, position, kept);
        position[len + kept] = L'\0';
        if (len) wmemcpy(position, text, len);
    } else {
        // Reached when the text alone fills the room. A null text counts as length 0 and gets here
        // only with room 1, so it is not read.
        if (room > 1) wmemmove(position, text, room - 1);
        position[room - 1] = L'\0';
    }
}

void RemoveTextBefore(wchar_t* buffer, size_t capacity, int position, int count) {
    if (buffer == nullptr || capacity == 0) return;
    if (count <= 0 || position - count < 0) return;
    const size_t len = wcsnlen(buffer, capacity);
    if (len == 0 || len >= capacity) return;  // empty, or not terminated inside the buffer
    if (position < 0 || static_cast<size_t>(position) >= len) return;
    // The + 1 carries the terminator along: position 4 and count 2 turn "abcdef" into "abef".
    wmemmove(buffer + position - count, buffer + position, len - position + 1);
}

void OpenTextGap(wchar_t* buffer, size_t capacity, int position, int count) {
    if (buffer == nullptr || capacity == 0) return;
    if (count <= 0 || position < 0) return;
    const size_t len = wcsnlen(buffer, capacity);
    if (len >= capacity || static_cast<size_t>(position) >= len) return;
    // A shift that does not fit with its terminator is refused whole, where InsertText would cut.
    if (len + count + 1 > capacity) return;
    wmemmove(buffer + position + count, buffer + position, len - position + 1);
}

}  // namespace readmill
