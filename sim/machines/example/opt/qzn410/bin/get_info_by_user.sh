#!/bin/bash
# Stand-in of /opt/qzn410/bin/get_info_by_user.sh on the simulated machine.
folder="$1"
[ -n "$folder" ] || exit 2
cat > "$folder/user_info.txt" <<'EOF'
User notes reported by /opt/qzn410/bin/get_info_by_user.sh
no notes
EOF
