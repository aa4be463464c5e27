/*
 * Holds the per-record hooks of the two character kinds: whether a loaded record is dropped, and
 * how each record is finished before it is written. A character record, when finishing, has its
 * dangling links removed if cleaning is on, gets its mail store entry and has its items
 * renumbered; a hero record only has its items renumbered.
 */
#include "merge/character_kinds.h"

#include <stdexcept>
#include <string>

#include "dbfiles/xo_custom_database.h"
#include "merge/item_serials.h"
#include "support/ansi.h"
#include "support/datetime.h"
#include "support/messages.h"

namespace razere {

// Dropped only when cleaning is on and IsInactiveCharacter judges the record inactive from the
// current time, its last login and level against MinDay and MinLevel; the time is read again for
// each record.
bool CharacterKind::DroppedOnLoad(const CharacterStageIO& io, const uint8_t* rec, size_t n) {
  return io.run.CleanData &&
         IsInactiveCharacter(NowDateTime(), CharDataLastLogin(rec, n), CharDataLevel(rec, n), io.run.MinDay, io.run.MinLevel);
}

void CharacterKind::FinishRecord(const CharacterStageIO& io, std::span<uint8_t> rec, const Item& item) {
  if (io.run.CleanData) RemoveDanglingLinks(rec, item.dangling);
  if (io.services.MailStore) {
    // The name as it goes into the new file.
    const std::string_view name = ReadName(rec.data(), rec.size(), kSlots[kNameSlot]);
    // A false from New stops the whole run with an exception naming the character in UTF-8.
    if (!io.services.MailStore->New(name)) {
      throw std::runtime_error(Say(Msg::MailStoreClosedForCharacter, GbkToUtf8(name)));
    }
  }
  // The side flag tells RenumberCharDataItems whether the record came from the master or the
  // slave.
  RenumberCharDataItems(io.out, rec, item.side == kSideMaster);
}

void HeroKind::FinishRecord(const CharacterStageIO& io, std::span<uint8_t> rec, const Item& item) {
  RenumberHeroItems(io.out, rec, item.side == kSideMaster);
}

}  // namespace razere
