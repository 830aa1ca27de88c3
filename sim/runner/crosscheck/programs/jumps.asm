; Jumps and calls: AJMP and ACALL into each of the eight 256-byte pages of a
; 2 KiB block (each page is a different opcode), LJMP/LCALL, JMP @A+DPTR
; through a table, RET, and calls nested on the stack.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x30
start:
	mov sp,#0x30
	ajmp page1            ; opcode 0x21
sub0:
	inc r0
	ret
back_in_page0:
	lcall nested
	mov dptr,#jump_table
	mov a,#4
	jmp @a+dptr
	sjmp done
done:
	sjmp done
nested:
	inc r1
	lcall nested2
	ret
nested2:
	inc r2
	mov a,sp              ; two return addresses deep
	ret
jump_table:
	ajmp done             ; entries of two bytes each
	ajmp done
	ljmp via_ljmp
via_ljmp:
	ljmp done

	.org 0x100
page1:
	acall sub0            ; 0x11
	ajmp page2            ; 0x41
sub1:
	inc r1
	ret
	.org 0x200
page2:
	acall sub1            ; 0x31
	ajmp page3            ; 0x61
sub2:
	inc r2
	ret
	.org 0x300
page3:
	acall sub2            ; 0x51
	ajmp page4            ; 0x81
sub3:
	inc r3
	ret
	.org 0x400
page4:
	acall sub3            ; 0x71
	ajmp page5            ; 0xa1
sub4:
	inc r4
	ret
	.org 0x500
page5:
	acall sub4            ; 0x91
	ajmp page6            ; 0xc1
sub5:
	inc r5
	ret
	.org 0x600
page6:
	acall sub5            ; 0xb1
	ajmp page7            ; 0xe1
sub6:
	inc r6
	ret
	.org 0x700
page7:
	acall sub6            ; 0xd1
	acall sub7            ; 0xf1
	ajmp back_in_page0    ; 0x01
sub7:
	inc r7
	ret
