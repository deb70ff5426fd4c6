// CommandSwitches: the groups of main-window commands that are switched together.
#pragma once

class MainHost;

/// Switches the buffer commands: loaded, Clear and Program are on and Load is off; empty, the
/// other way round.
void ShowBufferLoaded(MainHost& host, bool loaded);

/// Disables what needs the network: the File, SpecialMode and Flash menus and three buttons.
void BlockNetworkCommands(MainHost& host);
