/*
 * Compares the studio code's console variables with a table of names, defaults, flags and help
 * texts, then looks each one up in the global command list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/convar.h"
#include "studio/bonesetup.h"
#include "studio/studioanim.h"

TEST(StudioConVars, NamesDefaultsFlagsAndHelpTexts)
{
    // Variables without a release flag are marked development-only (0x2) when registered.
    struct Case { const ConVar* var; const char* name; const char* value; int flags; const char* help; };
    // The flags 0x2002 are the development-only bit 0x2 together with 0x2000. Defaults are
    // compared as text, so "1" and "1.0" would differ.
    const Case cases[] = {
        {&mod_load_showstall, "mod_load_showstall", "0", 0x2, "1 - show hitches , 2 - show stalls"},
        {&cl_simdbones, "cl_simdbones", "0", 0x2002, "Use SIMD bone setup."},
        {&cl_use_simd_bones, "cl_use_simd_bones", "1", 0x2002, "1 use SIMD bones 0 use scalar bones."},
        {&BlendBonesMode, "BlendBonesMode", "2", 0x2002, ""},
        {&anim_3wayblend, "anim_3wayblend", "1", 0x2002, "Toggle the 3-way animation blending code."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.var->GetName(), c.name);
        EXPECT_STREQ(c.var->GetDefault(), c.value);
        EXPECT_EQ(c.var->GetFlags(), c.flags);
        EXPECT_STREQ(c.var->GetHelpText(), c.help);
        bool listed = false;
        // Matches by address, so another variable with the same name would not count.
        for (const ConCommandBase* p = ConCommandBase::GetCommands(); p; p = p->GetNext())
            listed = listed || p == c.var;
        EXPECT_TRUE(listed);
    }
}
