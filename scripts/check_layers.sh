#!/usr/bin/env bash
# Checks the include matrix of src/: which folder may include which (docs/architecture.md), and
# which folder alone may include a library's header. Prints every violation as file:line and
# exits non-zero when there is one. Grep only, so it runs before the build.
set -euo pipefail
cd "$(dirname "$0")/../src"

# Each folder with the folders it may include besides itself, lowest layer first. A folder not
# listed here is a violation of its own: add it with its place in the layers.
declare -A allowed=(
  [core]=""
  [net]="core"
  [db]="core"
  [shape]="core"
  [jobs]="core"
  [model]="db core"
  [calendar]="model net db core"
  [scheduling]="calendar model db core"
  [settings]="calendar model db core"
  [llm]="settings net model db core"
  [appsvc]="settings net model db core"
  [history]="settings calendar jobs model db core"
  [notes]="history jobs model db core"
  [localai]="notes history settings calendar net jobs model db core"
  [planning]="notes history scheduling settings calendar model db core"
  [documents]="planning notes history scheduling settings calendar model db core"
  [imports]="documents planning notes history scheduling settings calendar llm model net jobs db core"
  [demo]="documents planning notes history scheduling settings calendar model db core"
  [tools]="localai documents imports planning notes history scheduling settings calendar model shape db core"
  [agent]="tools localai documents imports planning notes history scheduling settings calendar model llm net shape db core"
  [diagnostics]="history settings calendar jobs model db core"
  [api]="shape db core"
  [api/routers]="api diagnostics agent tools localai demo imports documents planning notes history scheduling settings calendar appsvc llm model net shape jobs db core"
  [app]="api/routers api diagnostics agent tools localai demo imports documents planning notes history scheduling settings calendar appsvc llm model net shape jobs db core"
  [launcher]="app api/routers api net db core"
)

# Headers of outside libraries and the one folder that may include each.
declare -A only_in=(
  [sqlite3.h]="db"
  [curl/curl.h]="net"
  [httplib.h]="api"
  [xlsxwriter.h]="documents planning"
  [zip.h]="documents imports agent planning"
  [zlib.h]="planning"
  [pugixml.hpp]="documents imports agent"
  [poppler/cpp/poppler-document.h]="agent"
  [poppler/cpp/poppler-global.h]="agent"
  [poppler/cpp/poppler-page.h]="agent"
)

status=0
fail() {
  echo "check_layers: $1" >&2
  status=1
}

for dir in $(find . -name '*.cpp' -o -name '*.h' | sed -E 's|^\./||; s|/[^/]+$||' | sort -u); do
  if [[ ! -v "allowed[$dir]" ]]; then
    fail "src/$dir is no layer of the include matrix"
    continue
  fi
  ok=" $dir ${allowed[$dir]} "
  # Quoted includes name a src/ folder (api/routers counts as its own folder).
  while IFS=: read -r file line target; do
    [[ -z "$file" ]] && continue
    [[ "$target" != */* ]] && continue
    if [[ "$target" == api/routers/* ]]; then folder="api/routers"; else folder="${target%%/*}"; fi
    [[ "$ok" == *" $folder "* ]] || fail "src/$file:$line includes $target: $dir may not include $folder/"
  done < <(grep -HnoE '^#include "[^"]+"' "$dir"/*.cpp "$dir"/*.h 2>/dev/null | sed -E 's|#include "([^"]+)"|\1|')
  for header in "${!only_in[@]}"; do
    while IFS=: read -r file line _; do
      [[ -z "$file" ]] && continue
      fail "src/$file:$line includes <$header>: only ${only_in[$header]} may"
    done < <([[ " ${only_in[$header]} " == *" $dir "* ]] || grep -HnF "#include <$header>" "$dir"/*.cpp "$dir"/*.h 2>/dev/null || true)
  done
done

exit $status
