// The schedule, job and group menus of the configuration console, built on
// the menu engine:
//   menu_schedules.cpp  schedule list, schedule editor and its choices, the
//                       next-actions preview
//   menu_jobs.cpp       jobs menu, event pages, job editor, the action editor
//                       of a job and of a group event, the shutdown script
//   menu_groups.cpp     group functions, group list, group editor, members,
//                       profile load and save, group event list and editor,
//                       conditions
// All of them edit the working copy INI1 only (the profile save and the
// script editor write their own files at once).
#pragma once

#include "common/basic.h"
#include "common/config.h"

// ---- menu_schedules.cpp --------------------------------------------------------
// The schedule list (main menu item 4).
void shed_param();
// The editor of schedule slot 0..15.
void sch_param(int slot);
// The number of a list item, right-aligned as the lists print it:
// "       n - " up to 9, "      n - " from 10 (a buffer the next call reuses).
const char *item_prefix(int n);

// ---- menu_jobs.cpp -------------------------------------------------------------
// The jobs menu (main menu item 5).
void jobs_param();
// The event page of basic events first..last.
void jobs_param2(int first, int last);
// The job editor of basic event 0..21.
void job_param(int event);
// The question that opens the shutdown script in the editor.
void jobs_param1();
// The action editor of action 0..7 of a job: kind and positions follow the
// action; title_top is the first title line (the event's or the group
// event's name).  In a group event (group true) Shutdown offers only its
// switch.  The interval is offered where `interval` is true.
void action_editor(JobRecord &job, const char *title_top, int action, bool interval, bool group);

// ---- menu_groups.cpp -----------------------------------------------------------
// The group editor of group 0..9.
void group_param(int group);
// The event list of group 0..9.
void gr_event(int group);

