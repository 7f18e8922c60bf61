// Byte order helpers, bit access in byte arrays and the conversion of a
// device data block between host order and the little-endian wire order of
// the peer protocol (byteorder.cpp).
#pragma once

#include "common/basic.h"

struct DeviceData;

// 1 when the host stores the 16-bit value 0x1020 with the byte 0x10 first
// (big-endian), else 0.
int test_big_endian();

// The two bytes of a 16-bit value exchanged.
u16 swap_word(u16 value);

// The four bytes of a 32-bit value in reverse order.
u32 swap_long(u32 value);

// Little-endian numbers at a byte pointer, whatever the host's order: the
// way every number that leaves the host is read and written.
u16 get_le16(const u8 *p);
void put_le16(u8 *p, u16 value);
u32 get_le32(const u8 *p);
void put_le32(u8 *p, u32 value);

// Bit n (0..255) of a byte array: bit n mod 8, counted from the least
// significant bit, of byte n / 8.  test_bit returns 0 or 1, and 0 for a null
// array; set_bit sets the bit when on is not 0 and clears it when on is 0
// (nothing for a null array).
int test_bit(const u8 *bytes, u8 n);
void set_bit(u8 *bytes, u8 n, int on);

// Converts a device data block in place between host order and wire order
// (one call serves both directions).  On a little-endian host nothing is
// changed.  On a big-endian host the one 32-bit and the seventy 16-bit word
// fields are byte-swapped and nothing else; with k_monitor above 2 the debug
// channel names the family, which is used for nothing else.  Callers convert
// their own copy, never the block in the store.
void interchange_data(u8 family, DeviceData *block);

// The same with the decision made by the caller: swap the word fields when
// swap is set, leave the block alone when not.  interchange_data passes
// test_big_endian(); tests force the swap on a little-endian host.
void interchange_data_swap(u8 family, DeviceData *block, bool swap);
