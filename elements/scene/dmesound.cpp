/*
 * Registers the two sound elements and binds their members to named attributes. CDmeGameSound runs
 * the CDmeSound construction first, so it carries both name attributes as well as its own eight
 * parameters, which start at zero or false.
 */
#include "elements/scene/dmesound.h"

IMPLEMENT_LISTED_ELEMENT(DmeSound, CDmeSound)
IMPLEMENT_LISTED_ELEMENT(DmeGameSound, CDmeGameSound)

void CDmeSound::OnConstruction()
{
    BaseClass::OnConstruction();
    m_SoundName.Init(this, "soundname");
    m_GameSoundName.Init(this, "gameSoundName");
}

void CDmeGameSound::OnConstruction()
{
    BaseClass::OnConstruction();
    m_flVolume.Init(this, "volume", 0.0f);
    m_nSoundLevel.Init(this, "level", 0);
    m_nPitch.Init(this, "pitch", 0);
    m_bStatic.Init(this, "static", false);
    m_nChannel.Init(this, "channel", 0);
    m_nFlags.Init(this, "flags", 0);
    m_Origin.Init(this, "origin", Vector(0, 0, 0));
    m_Direction.Init(this, "direction", Vector(0, 0, 0));
}
