/*
 * Hands out new item serial numbers from two wrapping counters kept in CharacterStageProducts and
 * records each old-to-new pair in a per-side map, master or slave. ResetItemNumbers must run
 * first: it sets both counters to their start values and creates both maps, and every renumbering
 * call throws logic_error while a map is missing. Renumbering a whole character or hero record
 * walks its items in ItemOrder::Renumber order. The final counters are written back to the setup
 * file's Setup section, which is refused up front when that file is read-only.
 */
#include "merge/item_serials.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dbfiles/records.h"
#include "support/file_system.h"
#include "support/iniprofile.h"
#include "support/messages.h"

namespace razere {

int32_t NextItemNumber(CharacterStageProducts& products) {
  // 64-bit, so that a counter left at any value cannot overflow.
  int64_t n = static_cast<int64_t>(products.ItemNumber) + 1;
  // Wraps past the top: with ItemNumber at kItemNumberMax, n is kItemNumberMax + 1 and the counter
  // restarts at 1.
  if (n > kItemNumberMax) n = 1;
  products.ItemNumber = static_cast<int32_t>(n);
  return products.ItemNumber;
}

int32_t NextItemNumberEx(CharacterStageProducts& products) {
  int64_t n = static_cast<int64_t>(products.ItemNumberEx) + 1;
  // Any value outside [kItemNumberExMin, kItemNumberExMax], including one step past the maximum,
  // restarts the counter at the minimum.
  if (n < kItemNumberExMin || n > kItemNumberExMax) n = kItemNumberExMin;
  products.ItemNumberEx = static_cast<int32_t>(n);
  return products.ItemNumberEx;
}

std::optional<int32_t> ParseSerialKey(std::string_view text) {
  int32_t serial = 0;
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, serial);
  // Fails on out-of-range numbers or anything after the digits, e.g. "12a".
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  // from_chars also takes leading zeros and "-0"; the map's keys never had them.
  char buf[12];
  if (SerialKey(serial, buf) != text) return std::nullopt;
  return serial;
}

void ResetItemNumbers(CharacterStageProducts& products) {
  products.ItemNumber = kItemNumberStart;
  products.ItemNumberEx = kItemNumberExStart;
  products.MasterItemSerials = std::make_shared<ItemSerialMap>();
  products.SlaveItemSerials = std::make_shared<ItemSerialMap>();
}

namespace {

ItemSerialMap& SerialMapOf(CharacterStageProducts& products, bool masterSide) {
  ItemSerialMap* map = masterSide ? products.MasterItemSerials.get() : products.SlaveItemSerials.get();
  // Fires only when ResetItemNumbers has not run since the maps were released.
  if (map == nullptr) throw std::logic_error("item serial maps not created (ResetItemNumbers)");
  return *map;
}

inline void Renumber(CharacterStageProducts& products, ItemSerialMap& map, uint8_t* item) {
  // Empty item slots keep their serial and add nothing to the map.
  if (!ItemOccupied(item)) return;
  const int32_t oldSerial = ItemSerial(item);
  // The new serial is chosen by NextSerialFor from the old one and the counters.
  const int32_t newSerial = NextSerialFor(products, oldSerial);
  SetItemSerial(item, newSerial);
  map.Add(oldSerial, newSerial);
}

}  // namespace

void RenumberItem(CharacterStageProducts& products, uint8_t* item1056, bool masterSide) {
  Renumber(products, SerialMapOf(products, masterSide), item1056);
}

void RenumberCharDataItems(CharacterStageProducts& products, std::span<uint8_t> record, bool masterSide) {
  ItemSerialMap& map = SerialMapOf(products, masterSide);
  ForEachCharDataItem(record, ItemOrder::Renumber, [&](uint8_t* item) { Renumber(products, map, item); });
}

void RenumberHeroItems(CharacterStageProducts& products, std::span<uint8_t> record, bool masterSide) {
  ItemSerialMap& map = SerialMapOf(products, masterSide);
  ForEachHeroDataItem(record, ItemOrder::Renumber, [&](uint8_t* item) { Renumber(products, map, item); });
}

// These overloads take the record's full fixed size from the pointer, so the buffer must hold at
// least that many bytes.
void RenumberCharDataItems(CharacterStageProducts& products, uint8_t* record, bool masterSide) {
  RenumberCharDataItems(products, std::span<uint8_t>(record, chardata_rec::kSize), masterSide);
}

void RenumberHeroItems(CharacterStageProducts& products, uint8_t* record, bool masterSide) {
  RenumberHeroItems(products, std::span<uint8_t>(record, hero_rec::kSize), masterSide);
}

void CheckItemNumbersWritable(const std::filesystem::path& setupFile) {
  // A read-only settings file is the operator's word that it must not change;
  // the replacement by rename would not notice the flag.
  if (Fs().IsReadOnly(setupFile)) throw std::runtime_error(Say(Msg::ItemCountersReadOnly, TextOfPath(setupFile)));
}

void WriteItemNumbers(const std::filesystem::path& setupFile, int32_t ItemNumber, int32_t ItemNumberEx) {
  // Checked before the file is opened, so a read-only file fails with its own message and is never
  // touched.
  CheckItemNumbersWritable(setupFile);
  try {
    IniProfile ini(setupFile);
    ini.WriteString("Setup", "ItemNumber", std::to_string(ItemNumber));
    ini.WriteString("Setup", "ItemNumberEx", std::to_string(ItemNumberEx));
    ini.Save();
  } catch (const std::exception& e) {
    // Any failure to open, set or save the file is rethrown with the file's path and the original
    // message.
    throw std::runtime_error(Say(Msg::ItemCountersNotWritten, TextOfPath(setupFile), e.what()));
  }
}

}  // namespace razere
