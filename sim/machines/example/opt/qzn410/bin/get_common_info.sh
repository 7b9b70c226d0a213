#!/bin/bash
# Stand-in of /opt/qzn410/bin/get_common_info.sh on the simulated machine:
# server_info.csv and the topology, PCIe and power supply texts.
folder="$1"
[ -n "$folder" ] || exit 2
cat > "$folder/server_info.csv" <<'EOF'
server_model,QS-8G2U GPU Server
cpu_model,Intel(R) Xeon(R) Gold 6330 CPU @ 2.00GHz
cpu_sockets,2
numa_nodes,2
mem_total,515577 MB
mem_used,13842 MB
mem_free,486550 MB
mem_buff,15185 MB
mem_available,499922 MB
bios_version,2.3.7
EOF
cat > "$folder/topo_info.txt" <<'EOF'
GPU topology reported by /opt/qzn410/bin/get_common_info.sh
        GPU0    GPU1    GPU2
GPU0    X       QZLK    SYS
GPU1    QZLK    X       SYS
GPU2    SYS     SYS     X
EOF
cat > "$folder/pcie_info.txt" <<'EOF'
PCIe devices reported by /opt/qzn410/bin/get_common_info.sh
0000:1a:00.0 7a31:4001 x16 32.0 GT/s
0000:3b:00.0 7a31:4000 x16 32.0 GT/s
0000:5c:00.0 7a31:0a01 x16 16.0 GT/s
EOF
cat > "$folder/system_power_supply.txt" <<'EOF'
Power supplies reported by /opt/qzn410/bin/get_common_info.sh
PSU0: 2700 W, present, ok
PSU1: 2700 W, present, ok
EOF
