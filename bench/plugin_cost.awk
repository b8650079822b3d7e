# Reads a callgrind dump written with --compress-strings=no and prints three
# instruction counts: all that the dump counted; the calls of code in an
# object matching the variable "plugin" into the stand-in host runtime,
# inclusive (the host's entry points); and the calls of the plug-in's entry
# points, functions matching the variable "entry", inclusive. The plug-in's
# own work is the third less the second.
/^summary:/ { total = $2 }
/^ob=/ { object = substr($0, 4) }
/^fn=/ { caller_object = object }
/^cob=/ { callee_object = substr($0, 5) }
/^cfn=/ { callee = substr($0, 5) }
/^calls=/ { take_next = 1; next }
take_next {
    take_next = 0
    target = callee_object == "" ? caller_object : callee_object
    if (caller_object ~ plugin && target ~ /libtundrel_hostrt/)
        host += $2
    if (callee ~ entry)
        entered += $2
    callee_object = ""
}
END { printf "%.0f %.0f %.0f\n", total, host, entered }
