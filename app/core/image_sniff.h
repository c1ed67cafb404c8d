// The picture kinds the app accepts, told from their first bytes.
#pragma once

#include <QByteArray>

#include <optional>

enum class SniffedImage { png, jpeg, webp };

std::optional<SniffedImage> sniffImage(const QByteArray& bytes);
