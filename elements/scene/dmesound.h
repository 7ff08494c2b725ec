// Sound elements: a sound file with its game sound name, and the parameters a running game emitted
// a game sound with.
#pragma once
#include "datamodel/dmattributemembers.h"
#include "mathlib/vector.h"

class CDmeSound : public CDmElement
{
    DEFINE_ELEMENT(CDmeSound, CDmElement);

public:
    void OnConstruction() override;

private:
    CDmaString m_SoundName;
    CDmaString m_GameSoundName;
};

class CDmeGameSound : public CDmeSound
{
    DEFINE_ELEMENT(CDmeGameSound, CDmeSound);

public:
    void OnConstruction() override;

private:
    CDmaVar<float> m_flVolume;
    CDmaVar<int> m_nSoundLevel;
    CDmaVar<int> m_nPitch;
    CDmaVar<bool> m_bStatic;
    CDmaVar<int> m_nChannel;
    CDmaVar<int> m_nFlags;
    CDmaVar<Vector> m_Origin;
    CDmaVar<Vector> m_Direction;
};
