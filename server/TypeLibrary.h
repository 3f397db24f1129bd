// The type library's declarations for C++: the interfaces, classes and ids
// of ORLENSPIRE2Lib as widl generates them. Include this header, never
// widl's own: widl also declares a struct ManikinData, which would clash
// with the record of core/ManikinData.h, so its copy is renamed here.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <cstddef>

#define ManikinData IdlManikinData
#include <Orlenspire2.h>
#undef ManikinData

#include "core/ManikinData.h"

// The queue's records are copied into SAFEARRAY elements field by field, but
// both must still describe the same 20-byte automation record.
static_assert(sizeof(IdlManikinData) == sizeof(ManikinData), "ManikinData layouts agree");
static_assert(offsetof(IdlManikinData, manikinid) == offsetof(ManikinData, manikinid), "manikinid");
static_assert(offsetof(IdlManikinData, msgid) == offsetof(ManikinData, msgid), "msgid");
static_assert(offsetof(IdlManikinData, timestamp) == offsetof(ManikinData, timestamp), "timestamp");
static_assert(offsetof(IdlManikinData, data) == offsetof(ManikinData, data), "data");
static_assert(offsetof(IdlManikinData, fromlog) == offsetof(ManikinData, fromlog), "fromlog");
static_assert(sizeof(IdlManikinData::fromlog) == sizeof(ManikinData::fromlog), "fromlog size");
