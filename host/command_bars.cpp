/*
 * Wraps each command in an item that tells the shared observers the command's name and then runs
 * it. Lookup is a linear search by exact name, and Click adds the enabled check that a direct
 * Execute leaves out.
 */
#include "host/command_bars.h"

namespace host {

CommandItem::CommandItem(Ptr<platform::Command> command,
                         std::shared_ptr<const std::vector<ExecuteObserver>> observers)
    : command_(platform::Must(command)), name_(command_->ICommand_Name()), observers_(std::move(observers)) {}

void CommandItem::Execute() {
  for (const auto& observer : *observers_) observer(name_);
  command_->ICommand_OnClick();
}

Ptr<platform::CommandItem> CommandBars::Find(const platform::Identifier& id, bool, bool) {
  return FindItem(id.Value());
}

Ptr<CommandItem> CommandBars::FindItem(const std::string& name) const {
  for (const auto& item : items_)
    if (item->Name() == name) return item;
  return nullptr;
}

void CommandBars::Add(const Ptr<platform::Command>& command) {
  auto item = std::make_shared<CommandItem>(command, observers_);
  // The item read the name once, at construction, so this check and later lookups use the same
  // text; a duplicate throws with items_ unchanged.
  if (FindItem(item->Name()))
    throw platform::PlatformError("A command named " + item->Name() + " is loaded already");
  items_.push_back(std::move(item));
}

CommandClick CommandBars::Click(const std::string& name) {
  auto item = FindItem(name);
  if (!item) return CommandClick::kNotFound;
  if (!item->Command()->ICommand_Enabled()) return CommandClick::kDisabled;
  item->Execute();
  return CommandClick::kClicked;
}

}  // namespace host
