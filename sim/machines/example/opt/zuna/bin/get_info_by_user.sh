#!/bin/bash
# Stand-in of /opt/zuna/bin/get_info_by_user.sh on the simulated machine.
folder="$1"
[ -n "$folder" ] || exit 2
cat > "$folder/user_info.txt" <<'EOF'
User notes reported by /opt/zuna/bin/get_info_by_user.sh
no notes
EOF
