#pragma once
// Resource identifiers of MorvaneUpd2.exe (also read by the resource compiler).

#define IDI_APP 10
#define IDI_REFRESH 11
#define IDI_PACKAGE 12
#define IDI_UNDO 13
