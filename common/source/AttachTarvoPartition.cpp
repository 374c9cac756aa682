// Attaching and detaching partitions by label or slot; the label-to-slot rule.
#include "kavl.h"

#include <cctype>

unsigned short secureTarvo::getPartIndex(std::string label)
{
    if (label.size() < 6)
        return 0;
    unsigned short slot = 0;
    for (std::size_t i = 3; i < 6; ++i) {
        unsigned char c = static_cast<unsigned char>(label[i]);
        if (!std::isdigit(c))
            return 0;
        slot = static_cast<unsigned short>(slot * 10 + (c - '0'));
    }
    return slot;
}
