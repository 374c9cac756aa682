// Explicit byte order: the storage library's records and the images are
// little-endian, SCSI command blocks big-endian.
//
// Images and device answers are read only through ByteView, whose every read
// is checked against the end: a field that does not fit is an answer like any
// other (a Checked value that is false), never a read past the last byte. The
// raw getters below serve ByteView and loops whose bounds are already known.
#ifndef BYTEORDER_H
#define BYTEORDER_H

#include "ZEBTypes.h"

#include <cstddef>
#include <cstring>
#include <string>

// p must point at two readable bytes. Working byte by byte makes the result independent of the
// host's byte order and of alignment: 34 12 gives 0x1234.
inline U16 getLE16(const unsigned char* p)
{
    return static_cast<U16>(p[0] | (p[1] << 8));
}

inline U32 getLE32(const unsigned char* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
    // signed int would not fit.
    return static_cast<U32>(p[0]) | (static_cast<U32>(p[1]) << 8) | (static_cast<U32>(p[2]) << 16)
        | (static_cast<U32>(p[3]) << 24);
}

inline U16 getBE16(const unsigned char* p)
{
    return static_cast<U16>((p[0] << 8) | p[1]);
}

inline U32 getBE32(const unsigned char* p)
{
    return (static_cast<U32>(p[0]) << 24) | (static_cast<U32>(p[1]) << 16) | (static_cast<U32>(p[2]) << 8)
        | static_cast<U32>(p[3]);
}

inline void putLE32(unsigned char* p, U32 value)
{
    // The low byte goes first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void putBE16(unsigned char* p, U16 value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// The 24-bit fields of a command block (WRITE BUFFER offset and length).
inline void putBE24(unsigned char* p, U32 value)
{
    p[0] = static_cast<unsigned char>(value >> 16);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value);
}

inline void putBE32(unsigned char* p, U32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

// A field read through a ByteView: the value, and whether the field lay
// inside the bytes at all (value is zero or empty when it did not).
template <class T>
struct Checked {
    T value;
    bool ok;
    explicit operator bool() const { return ok; }
};

// A read-only window on bytes that it does not own.
class ByteView {
public:
    ByteView() = default;
    // Null bytes make an empty view.
    ByteView(const unsigned char* data, std::size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const unsigned char* data() const { return m_data; }
    // A view made by sub() of a window that did not fit: every read fails.
    explicit operator bool() const { return m_valid; }

    // count bytes from offset lie inside the view. Tested by subtraction, so
    // no offset can wrap.
    bool has(std::size_t offset, std::size_t count) const
    {
        return m_valid && offset <= m_size && m_size - offset >= count;
    }

    [[nodiscard]] Checked<U8> u8(std::size_t offset) const
    {
        return has(offset, 1) ? Checked<U8>{m_data[offset], true} : Checked<U8>{0, false};
    }
    [[nodiscard]] Checked<U16> be16(std::size_t offset) const
    {
        return has(offset, 2) ? Checked<U16>{getBE16(m_data + offset), true} : Checked<U16>{0, false};
    }
    [[nodiscard]] Checked<U16> le16(std::size_t offset) const
    {
        return has(offset, 2) ? Checked<U16>{getLE16(m_data + offset), true} : Checked<U16>{0, false};
    }
    [[nodiscard]] Checked<U32> be32(std::size_t offset) const
    {
        return has(offset, 4) ? Checked<U32>{getBE32(m_data + offset), true} : Checked<U32>{0, false};
    }
    [[nodiscard]] Checked<U32> le32(std::size_t offset) const
    {
        return has(offset, 4) ? Checked<U32>{getLE32(m_data + offset), true} : Checked<U32>{0, false};
    }
    [[nodiscard]] Checked<U64> be64(std::size_t offset) const
    {
        if (!has(offset, 8))
            return Checked<U64>{0, false};
        return Checked<U64>{(static_cast<U64>(getBE32(m_data + offset)) << 32) | getBE32(m_data + offset + 4), true};
    }
    // count bytes as they stand, NUL bytes included.
    [[nodiscard]] Checked<std::string> text(std::size_t offset, std::size_t count) const
    {
        if (!has(offset, count))
            return Checked<std::string>{std::string(), false};
        return Checked<std::string>{std::string(reinterpret_cast<const char*>(m_data) + offset, count), true};
    }
    // At most count bytes from offset: fewer where the view ends first, none
    // past it.
    std::string clippedText(std::size_t offset, std::size_t count) const
    {
        if (!has(offset, 0))
            return std::string();
        const std::size_t left = m_size - offset;
        return std::string(reinterpret_cast<const char*>(m_data) + offset, count < left ? count : left);
    }
    // The text of a field of count bytes: up to its first NUL byte, or all of it.
    [[nodiscard]] Checked<std::string> textUpToNul(std::size_t offset, std::size_t count) const
    {
        if (!has(offset, count))
            return Checked<std::string>{std::string(), false};
        std::size_t length = 0;
        while (length < count && m_data[offset + length] != 0)
            ++length;
        return Checked<std::string>{std::string(reinterpret_cast<const char*>(m_data) + offset, length), true};
    }
    // The count bytes at offset are exactly these.
    bool holds(std::size_t offset, const void* bytes, std::size_t count) const
    {
        return has(offset, count) && (count == 0 || std::memcmp(m_data + offset, bytes, count) == 0);
    }
    // The offset of the first byte equal to value at or after from; npos when none.
    std::size_t find(U8 value, std::size_t from) const
    {
        if (!has(from, 1))
            return npos;
        const void* at = std::memchr(m_data + from, value, m_size - from);
        return at == nullptr ? npos : static_cast<std::size_t>(static_cast<const unsigned char*>(at) - m_data);
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The window of count bytes at offset; a view whose reads all fail when
    // the window does not fit.
    [[nodiscard]] ByteView sub(std::size_t offset, std::size_t count) const
    {
        if (!has(offset, count))
            return invalid();
        return ByteView(m_data + offset, count);
    }
    // Everything from offset to the end.
    [[nodiscard]] ByteView from(std::size_t offset) const
    {
        if (!has(offset, 0))
            return invalid();
        return ByteView(m_data + offset, m_size - offset);
    }

private:
    static ByteView invalid()
    {
        ByteView view;
        view.m_valid = false;
        return view;
    }

    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_valid = true;
};

#endif
