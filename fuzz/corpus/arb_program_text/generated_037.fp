!!ARBfp1.0 DP3
  t_2
, 
program.env[0] 
#MOV result.color, r0;,;;

,
program.local[2].x  ;  END
	