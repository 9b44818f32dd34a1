/*
 * Builds PNG and ICO files in memory by appending bytes to strings. EncodePng lays out the pixel
 * rows, wraps them through StoredZlib and frames each part with PutChunk, which adds the length
 * and checksum. EncodeIco takes finished PNG strings and puts a directory of sizes and offsets in
 * front of them. PNG fields and the zlib checksum go out high byte first, ICO fields and stored
 * block lengths low byte first, so the Put helpers are not interchangeable.
 */
#include "assets/icon_files.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

void PutBigEndian32(std::string& out, std::uint32_t value)
{
    // The shift has to be signed: the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PutLittleEndian16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLittleEndian32(std::string& out, std::uint32_t value)
{
    PutLittleEndian16(out, value & 0xFFFF);
    PutLittleEndian16(out, value >> 16);
}

std::uint32_t Crc32(const std::string& bytes)
{
    // Built once, on the first call; each entry is the effect of one byte value taken through
    // eight bit steps.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const std::string& bytes)
{
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const char byte : bytes) {
        // Reducing at every byte keeps both sums below 65521, so each fits its 16-bit half. The
        // single byte 97 gives 98 and 98, or 0x00620062.
        a = (a + static_cast<std::uint8_t>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Length, type, data and the CRC of type and data.
void PutChunk(std::string& png, const char* type, const std::string& data)
{
    // The length counts the data alone, without the type or the CRC.
    PutBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian32(png, Crc32(typed));
}

// A zlib stream of stored deflate blocks, each at most 65535 bytes.
std::string StoredZlib(const std::string& raw)
{
    constexpr std::size_t kMaxStored = 65535;
    std::string out = {'\x78', '\x01'};
    std::size_t offset = 0;
    // The body runs once even for empty input, since a stream needs a final block. 70000 bytes
    // become blocks of 65535 and 4465.
    do {
        const std::size_t length = std::min(kMaxStored, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? '\x01' : '\x00');
        PutLittleEndian16(out, static_cast<std::uint32_t>(length));
        // The format wants the length's complement after it as a check.
        PutLittleEndian16(out, static_cast<std::uint32_t>(~length & 0xFFFF));
        out.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    PutBigEndian32(out, Adler32(raw));
    return out;
}

} // namespace

// The caller must pass at least size * size * 4 bytes, as rows are read through a bare pointer.
std::string EncodePng(const std::vector<std::uint8_t>& rgba, int size)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBigEndian32(header, static_cast<std::uint32_t>(size));
    PutBigEndian32(header, static_cast<std::uint32_t>(size));
    // A list of characters keeps the zero bytes, where a plain literal would end at the first.
    header += std::string{'\x08', '\x06', '\x00', '\x00', '\x00'}; // 8 bits, RGBA, deflate, no filter, no interlace
    PutChunk(png, "IHDR", header);

    // Each row after a filter byte of 0: the bytes as they are.
    const std::size_t rowBytes = static_cast<std::size_t>(size) * 4;
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(size));
    for (int row = 0; row < size; ++row) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgba.data()) + row * rowBytes, rowBytes);
    }
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", "");
    return png;
}

std::string EncodeIco(const std::vector<std::pair<int, std::string>>& pngsBySize)
{
    constexpr std::uint32_t kDirectoryBytes = 6;
    constexpr std::uint32_t kEntryBytes = 16;
    std::string ico;
    PutLittleEndian16(ico, 0); // reserved
    PutLittleEndian16(ico, 1); // an icon, not a cursor
    PutLittleEndian16(ico, static_cast<std::uint32_t>(pngsBySize.size()));
    // Images start right after the directory: with three, the first is at 6 + 16 * 3 = 54.
    std::uint32_t offset = kDirectoryBytes + kEntryBytes * static_cast<std::uint32_t>(pngsBySize.size());
    for (const auto& [size, png] : pngsBySize) {
        // A width and height of 256 are written as 0.
        ico.push_back(static_cast<char>(size & 0xFF));
        ico.push_back(static_cast<char>(size & 0xFF));
        ico.push_back('\0'); // no palette
        ico.push_back('\0');
        PutLittleEndian16(ico, 1);  // planes
        PutLittleEndian16(ico, 32); // bits per pixel
        PutLittleEndian32(ico, static_cast<std::uint32_t>(png.size()));
        PutLittleEndian32(ico, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    // Same order as the entries, or the offsets would point at the wrong images.
    for (const auto& entry : pngsBySize) {
        ico += entry.second;
    }
    return ico;
}
