#pragma once

#include <cstddef>
#include <string>

// The spelling shared by the legacy-GUI receipts and token exports under "ui-import/". Their bytes
// are what a translator compares, so they are written by hand, one exact form for every value.

// True for a non-empty relative path of ASCII letters, digits, '-', '.', '/' and '_' that neither
// starts with '/' nor holds "..".
bool ImportPath(const char *path);

// Appends bytes as a JSON string that keeps every byte: '"' and '\' after a backslash, bytes below
// 32 and above 126 as "\u00xx" (lower case), the rest as themselves.
void ImportString(std::string &out, const char *bytes, size_t length);

// Appends the float in the general style with 9 significant digits, or "null" when not finite.
// Throws kaException("float formatting failed") when the writer fails.
void LegacyFloat(std::string &out, float value);

// The name ends with "." and the extension, ASCII case ignored.
bool ImportHasExtension(const char *path, const char *extension);
// The path starts with the prefix, ASCII case ignored.
bool ImportHasPrefix(const char *path, const char *prefix);

// Writes the whole text to relativePath under "fs_savepath" through a staged copy beside it, so a
// failed write leaves neither a part of the file nor the stage behind. False on any failure.
bool ImportWriteFile(const char *relativePath, const std::string &text);
