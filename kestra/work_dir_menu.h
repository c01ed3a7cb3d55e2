#pragma once
// The working-directory popup of the main window ("&Set working directory"
// under File and tool button 40028): the recent XNR configuration paths of
// "wddb.sav", the browse and default choices, and the two environment
// commands. The list and the item model are headless (mainwin/work_dir_list.h);
// this is their window side: the plat::Menu, the file dialogs and the hand-over
// of the chosen database to the controller-network object.
//
// The command ids start above 65535, so the main window offers it the whole
// first parameter of WM_COMMAND.
//
// GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "mainwin/work_dir_list.h"

class XnrInt;
namespace plat {
class Menu;
class Window;
} // namespace plat

class WorkDirPopup {
  public:
    // Reads the list from the settings file `fileName`.
    WorkDirPopup(XnrInt* net, uint32_t firstId = WorkDirFirstCommandId,
                 std::string fileName = WorkDirListFileName);
    ~WorkDirPopup();
    WorkDirPopup(const WorkDirPopup&) = delete;
    WorkDirPopup& operator=(const WorkDirPopup&) = delete;

    // The network object the choices go to (null: choices change nothing).
    void setNetwork(XnrInt* net) { net_ = net; }
    // The window that owns the dialogs and receives the close of an
    // environment command.
    void setOwner(plat::Window* owner) { owner_ = owner; }
    // What "Save all environment..." (save true) and "Load all
    // environment..." do, given the network and the owner; the program sets
    // it (none: the two commands do nothing).
    using EnvironmentCommand = std::function<void(bool save, XnrInt* net, plat::Window* owner)>;
    void setEnvironmentCommand(EnvironmentCommand command) { environment_ = std::move(command); }

    // Creates the popup once and returns it.
    plat::Menu* getPopup();
    // False when `id` is not one of the popup's; true when the caller must
    // reload the database of the current axis.
    bool onCommand(uint32_t id);
    // Makes the configuration file `path` current and gives it to the network.
    void selectPath(const std::string& path);
    // Writes the list back.
    void close();

    const WorkDirList& list() const { return list_; }
    uint32_t firstId() const { return model_.firstId(); }

  private:
    void buildMenu();
    bool browse();
    void giveToNetwork();

    XnrInt* net_;
    plat::Window* owner_ = nullptr;
    EnvironmentCommand environment_;
    std::string fileName_;
    WorkDirList list_;
    WorkDirMenu model_;
    std::unique_ptr<plat::Menu> popup_;
};
