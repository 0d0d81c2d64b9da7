#include "host/command_bars.h"

namespace host {

CommandItem::CommandItem(Ptr<platform::Command> command, std::shared_ptr<const ExecuteObserver> observer)
    : command_(platform::Must(command)), name_(command_->ICommand_Name()), observer_(std::move(observer)) {}

void CommandItem::Execute() {
  if (*observer_) (*observer_)(name_);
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
  auto item = std::make_shared<CommandItem>(command, observer_);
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
