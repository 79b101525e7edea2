#!/usr/bin/env bash
# Installs the GraphQL IDE that the service serves as its playground page into a folder:
#   setup-playground.sh [--offline] FOLDER
# The service looks for it in the folder "playground" of its static-files folder (run.sh passes
# that one). npm installs the exact versions of tools/playground/package-lock.json, checking
# their integrity hashes, into tools/playground/node_modules (again only when the lock file
# changed); the prebuilt bundles are then copied into FOLDER. --offline installs nothing from
# npm and copies what is there. When npm is missing or cannot fetch the packages (a machine
# without the npm registry; npm-packages.sh bounds how long it may try), the script says so and
# ends with status 0: the service then serves its plain playground page and says so in its log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
offline=""
if [ "${1:-}" = "--offline" ]; then offline=1; shift; fi
[ $# -eq 1 ] || { echo "usage: $0 [--offline] FOLDER" >&2; exit 2; }
target="$1"
. "$root/scripts/npm-packages.sh"
packages="$root/tools/playground"
lock="$packages/package-lock.json"
# The page's files, each from where its package keeps the prebuilt bundle.
bundles=(
  graphiql/graphiql.min.css
  graphiql/graphiql.min.js
  react/umd/react.production.min.js
  react-dom/umd/react-dom.production.min.js
  graphql-ws/umd/graphql-ws.min.js
)

not_installed() {
  echo "setup-playground: $1; the service serves its plain playground page instead of the GraphQL IDE" >&2
  exit 0
}

if ! npm_packages_current "$packages"; then
  [ -z "$offline" ] || not_installed "the IDE's npm packages are not installed (scripts/setup-playground.sh without --offline installs them)"
  command -v npm >/dev/null || not_installed "npm is missing"
  echo "setup-playground: installing the GraphQL IDE's npm packages" >&2
  npm_packages_install "$packages" || not_installed "npm could not install the IDE's packages"
fi

# Up to date when the folder holds the files of this lock file.
if cmp -s "$lock" "$target/package-lock.json" 2>/dev/null; then exit 0; fi
mkdir -p "$(dirname "$target")"
staging="$(mktemp -d "$(dirname "$target")/.playground.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
for bundle in "${bundles[@]}"; do cp "$packages/node_modules/$bundle" "$staging/"; done
cp "$lock" "$staging/package-lock.json"
chmod 755 "$staging"
rm -rf "$target"
mv "$staging" "$target"
