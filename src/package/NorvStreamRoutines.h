#pragma once
// The package body's two layers: the -lh5- LZH decoder and the Blowfish
// cipher.

#include "Blowfish.h"
#include "Lh5Decoder.h"
