/* Resource ids of the saver file, shared by the code and the resource script. */
#ifndef KEVALO_RESOURCE_IDS_H
#define KEVALO_RESOURCE_IDS_H

#define IDS_DESCRIPTION 1
#define IDI_KEVALO 100
#define IDB_TILE_EMBLEM 107
#define IDB_RING_STREAK 114
#define IDB_DIALOG_EMBLEM 115
#define IDD_CONFIGURE 2003

#endif
