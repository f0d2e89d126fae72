#pragma once
// The issue tracker import's links from its issues to tasks and epics (table jira_issue_map).
// The import that fills the table comes with the tracker integration; a database an earlier
// build imported into already has rows. The links go with their task or epic, outside change
// capture: undo cannot bring them back, so the planning services mark such a delete final.
namespace imports {

// Registers the removal hooks of the link table; the composition root calls it once at start-up.
void register_issue_link_hooks();

}  // namespace imports
