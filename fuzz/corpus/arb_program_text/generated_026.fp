!!ARBfp1.0
	DP3	 
#END?2D
 
t_2 
,

 fragment.color 
, 
{0.5, 1, 0, 1}

 ;
CMP
   r0
,
r1.xyzw
	,
	#

r1.xyzw ,
	r1.xyzw
;
 TEMP light

 ,	light ;
	#x,TEXEND?
TEMP t_2   ,
color	;	

 END
