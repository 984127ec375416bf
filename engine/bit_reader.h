#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a NAL unit's payload bit by bit, the emulation prevention bytes
// (the 03 of 00 00 03) taken out first. Reading past the end marks the
// reader failed and yields zeros.
class BitReader
{
public:
    BitReader(const uint8_t *nal, size_t size, size_t header)
    {
        bytes_.reserve(size);
        int zeros = 0;
        for (size_t i = header; i < size; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(nal[i]);
        }
    }

    bool failed() const { return failed_; }

    uint32_t bits(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return value;
    }

    bool flag() { return bits(1) != 0; }

    void skip(size_t n)
    {
        at_ += n;
        if (at_ > bytes_.size() * 8)
            failed_ = true;
    }

    // Exp-Golomb: as many zeros as the value has bits after its leading one.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed_ && !flag()) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (failed_)
            return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

    int32_t se()
    {
        const uint32_t code = ue();
        return code & 1 ? int32_t((code + 1) / 2) : -int32_t(code / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};
