#pragma once
// Names and texts from the server are bytes in whatever encoding the server
// uses. The window shows them decoded and sends back the original bytes.

#include <QString>
#include <string>
#include <string_view>

// Decodes server bytes for display: as UTF-8 when they are valid UTF-8,
// otherwise as Latin-1 (one character per byte, so nothing is lost).
QString DecodeBytes(std::string_view bytes);

// Encodes text that the user typed into the bytes sent to the server (UTF-8).
std::string EncodeText(const QString& text);
