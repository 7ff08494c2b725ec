// Paths inside the current game directory ("MOD" search path) and its content twin.
#pragma once

// The first "MOD" path without its trailing separator, then '/' and pRelativeName when one is given,
// every separator '/'. False, with pOut empty, when there is no file system or "MOD" path, or when
// the result does not fit in nOutSize bytes.
bool GetPathInMod(const char* pRelativeName, char* pOut, int nOutSize);
// GetPathInMod with the first "/game/" (any letter case) turned into "/content/". A path without one
// is kept as it is, with a warning.
bool GetPathInModContent(const char* pRelativeName, char* pOut, int nOutSize);
