// The AVI playback service, as far as clips reach into it.
#pragma once
#include <cstdint>

#include "platform/public/iappsystem.h"

#define AVI_INTERFACE_VERSION "KAvi001"

// A material that plays one AVI file; AVIMATERIAL_INVALID when none.
using AVIMaterial_t = uint16_t;
inline constexpr AVIMaterial_t AVIMATERIAL_INVALID = 0xffff;

class IAvi : public IAppSystem
{
public:
    virtual void DestroyAVIMaterial(AVIMaterial_t hMaterial) = 0;

protected:
    ~IAvi() = default;
};
