// In-place editing of wide texts held in fixed buffers: the parameter-string editor and the lane-text
// completion insert, remove and shift items with these. None of them ever writes beyond the buffer.
#pragma once

#include <cstddef>

namespace readmill {

// Inserts `text` at `position`; `room` counts the characters from the position to the end of the
// buffer, terminator included. What does not fit is cut off at the end of the buffer.
void InsertText(wchar_t* position, size_t room, const wchar_t* text);

// Removes the `count` characters just before index `position`.
void RemoveTextBefore(wchar_t* buffer, size_t capacity, int position, int count);

// Moves the text from index `position` on `count` characters to the right; the gap keeps its old
// characters for the caller to overwrite.
void OpenTextGap(wchar_t* buffer, size_t capacity, int position, int count);

}  // namespace readmill
