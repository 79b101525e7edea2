# Sourced by setup-playground.sh and test.sh: npm packages at the exact versions of a folder's
# package-lock.json (npm ci checks each package's integrity hash), installed into that folder's
# node_modules again only when the lock file changed since the last install.
#   npm_packages_current FOLDER   true when they are installed as the lock file says
#   npm_packages_install FOLDER   installs them unless they are; fails when npm fails
npm_packages_current() {
  cmp -s "$1/package-lock.json" "$1/node_modules/.package-lock.json.installed"
}
npm_packages_install() {
  npm_packages_current "$1" && return 0
  command -v npm >/dev/null || { echo "npm is missing" >&2; return 1; }
  (cd "$1" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error --fetch-retries=1 >&2) || return 1
  cp "$1/package-lock.json" "$1/node_modules/.package-lock.json.installed"
}
